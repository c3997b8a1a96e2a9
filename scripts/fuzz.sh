#!/usr/bin/env bash
# Builds the fuzz targets (fuzz preset: clang, libFuzzer, ASan, UBSan) and
# fuzzes each for a given time, a few at once.
#
#   scripts/fuzz.sh [seconds per target (600)] [target ...]    (default: all)
#
# FUZZ_JOBS (3) targets run at once. Each target works on its own corpus in
# build/fuzz/work/<target>/, seeded from tests/fuzz/corpus/<target>/ and kept
# between runs; what it finds is written there (crash-*, timeout-*, leak-*,
# oom-*). Move a finding into the seed corpus once it is mended. The exit
# status is 1 when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
jobs="${FUZZ_JOBS:-3}"

scripts/deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/tests/fuzz
work=build/fuzz/work
if (($# > 0)); then
  targets=("$@")
else
  targets=()
  for dir in tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

run() {
  local target=$1 dir="$work/$1"
  mkdir -p "$dir/corpus"
  cp -n tests/fuzz/corpus/"$target"/* "$dir/corpus/" 2>/dev/null || true
  rm -f "$dir"/crash-* "$dir"/timeout-* "$dir"/leak-* "$dir"/oom-* "$dir"/slow-unit-*
  # -timeout: one input may take at most 10 s; nothing here waits on real time.
  "$bin/${target}_fuzz" "$dir/corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -use_value_profile=1 -print_final_stats=1 -artifact_prefix="$dir/" >"$dir/log" 2>&1 || true
}

for target in "${targets[@]}"; do
  [[ -x "$bin/${target}_fuzz" ]] || { echo "fuzz: no target $target" >&2; exit 2; }
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
  echo "fuzz: $target for ${seconds}s"
  run "$target" &
done
wait

found=0
printf '%-16s %8s %12s %8s %8s %8s %s\n' target seconds execs exec/s cov features findings
for target in "${targets[@]}"; do
  dir="$work/$target"
  stats() { grep -m1 "^stat::$1:" "$dir/log" | awk '{print $2}'; }
  done_line=$(grep -E '(DONE|pulse) +cov:' "$dir/log" | tail -1 || true)
  cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$done_line")
  ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$done_line")
  findings=$(find "$dir" -maxdepth 1 \( -name 'crash-*' -o -name 'timeout-*' -o -name 'leak-*' -o -name 'oom-*' \) | wc -l)
  ((findings == 0)) || found=1
  printf '%-16s %8s %12s %8s %8s %8s %s\n' "$target" "$seconds" \
    "$(stats number_of_executed_units)" "$(stats average_exec_per_sec)" "${cov:-?}" "${ft:-?}" "$findings"
done
exit "$found"
