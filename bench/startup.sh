#!/usr/bin/env bash
# Start-up benchmark of the window against a bare WebKitGTK window, under Xvfb (not a test).
# Needs the test build and the bare window:
#   cmake -S . -B build -DTKM_TEST_AUTOMATION=ON
#   cmake --build build --target tracklume-automation tkm_bench_bare_window
#   bench/startup.sh [program] [runs] [bare window]
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/src/lib/tracklume-automation}
runs=${2:-10}
bare=${3:-build/bench/tkm_bench_bare_window}
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
# The Node that install-deps.sh chose: Debian 12's own does not run the bench's tools.
. scripts/node-env.sh
tkm_require_node
exec xvfb-run -a -s "-screen 0 1920x1080x24" node bench/startup.mjs "$program" "$runs" "$bare"
