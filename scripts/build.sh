#!/usr/bin/env bash
# Builds the interface bundle and the native program into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [[ -f frontend/package.json ]]; then
  (cd frontend && npm run build)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j"$jobs"
