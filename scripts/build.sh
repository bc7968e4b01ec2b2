#!/usr/bin/env bash
# Builds the interface bundle and the native program into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# New build trees use Ninja: it compiles a target's files while the libraries it links are still
# being built, where Makefiles build target after target (trees made before keep their generator).
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
# The interface's tools and the window tests run on the Node that install-deps.sh chose.
. scripts/node-env.sh
tkm_require_node
if [[ -f frontend/package.json ]]; then
  (cd frontend && npm run build)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKM_NODE="$(command -v node)" "$@" >/dev/null
cmake --build build -j"$jobs"
