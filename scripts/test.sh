#!/usr/bin/env bash
# Builds one preset and runs its tests (tsan runs the concurrency tests only),
# `jobs` at a time: the second argument, else CTEST_PARALLEL_LEVEL, else one per
# processor. Many tests measure time; more of them than processors would measure
# the machine's load.
set -euo pipefail
cd "$(dirname "$0")/.."

# Processors this process may use: its affinity, within its cgroup's CPU quota
# (a container limited to 2 CPUs still sees every processor of the host).
processors() {
  local n quota period
  n=$(nproc)
  if [[ -r /sys/fs/cgroup/cpu.max ]]; then
    read -r quota period < /sys/fs/cgroup/cpu.max
  elif [[ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us && -r /sys/fs/cgroup/cpu/cpu.cfs_period_us ]]; then
    read -r quota < /sys/fs/cgroup/cpu/cpu.cfs_quota_us
    read -r period < /sys/fs/cgroup/cpu/cpu.cfs_period_us
  fi
  if [[ "${quota:-max}" =~ ^[1-9][0-9]*$ && "${period:-0}" =~ ^[1-9][0-9]*$ ]]; then
    local limit=$(( (quota + period - 1) / period ))
    (( limit < n )) && n=$limit
  fi
  echo "$n"
}

preset="${1:-default}"
jobs="${2:-${CTEST_PARALLEL_LEVEL:-$(processors)}}"
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/test.sh [preset [jobs]]  (jobs: a positive number, not '$jobs')" >&2
  exit 2
fi
scripts/build.sh "$preset"
ctest --preset "$preset" -j "$jobs" --timeout 900
