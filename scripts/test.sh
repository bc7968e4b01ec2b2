#!/usr/bin/env bash
# Builds everything and runs every test suite: type checks, native (plain and sanitized),
# fuzz seed corpora, the interface's unit tests and the browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# New build trees use Ninja: it compiles a target's files while the libraries it links are still
# being built, where Makefiles build target after target (trees made before keep their generator).
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
# The interface's tools and the browser tests run on the Node that install-deps.sh chose.
. scripts/node-env.sh
tkm_require_node

# The build type-checks the interface with vue-tsc: its sources and its unit tests
# (frontend/tsconfig.json takes src, test-support and bench).
scripts/build.sh -DTKM_BUILD_TESTS=ON -DTKM_TEST_AUTOMATION=ON

echo "== Type check of the browser tests"
npm run typecheck

echo "== Native tests under AddressSanitizer and UBSan"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTKM_SANITIZE=ON -DTKM_BUILD_SHELL=OFF -DTKM_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE "slow|window"

echo "== Overlay server, dispatcher and lanes under ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKM_TSAN=ON -DTKM_BUILD_SHELL=OFF -DTKM_BUILD_BENCH=OFF >/dev/null
# One target for the four suites: several targets named on one command line build one after another.
cmake --build build-tsan -j"$jobs" --target threaded_tests
# The threaded suites only: the server, the channel, the console writer, the dispatcher and its lanes
# (a file that hangs among them).
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
  -R '^(BroadcastChannel|WsBroadcaster|ConsoleWriter|OverlayServer[A-Za-z]*|CommandsTest|HungFilesTest|TaskLane|GrowingPool)\.'

if [[ -f fuzz/CMakeLists.txt ]]; then
  echo "== Fuzz targets on their seed corpora"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DTKM_FUZZ=ON -DTKM_BUILD_TESTS=OFF \
    -DTKM_BUILD_SHELL=OFF -DTKM_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz --target tkm_fuzzers -j"$jobs"
  ctest --test-dir build-fuzz --output-on-failure -j"$jobs"
fi

if [[ -f frontend/package.json ]]; then
  echo "== Interface tests"
  (cd frontend && npm test)
fi

if [[ -f package.json ]]; then
  echo "== Browser tests"
  npm test
fi

echo "== Native tests"
ctest --test-dir build --output-on-failure -j"$jobs"
