#!/usr/bin/env bash
# Builds one preset and runs its tests (tsan runs the concurrency tests only).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/build.sh "$preset"
jobs=$(( $(nproc) + 2 ))
ctest --preset "$preset" -j "$jobs" --timeout 900
