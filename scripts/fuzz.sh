#!/usr/bin/env bash
# Fuzzes every parser of outside text with libFuzzer (Debian's clang):
#   bash scripts/fuzz.sh [seconds] [harness...]
# runs each harness (by default every one, fuzz/fuzz_<harness>.cpp) for the
# given time, 60 s by default. Seeds come from fuzz/corpus/<harness>; what the
# run finds grows a working corpus in build-fuzz/corpus/<harness>, and an input
# that fails is saved as build-fuzz/findings/<harness>-crash-* (add it to the
# seeds once fixed). Exits non-zero when any harness fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  for source in fuzz/fuzz_*.cpp; do
    name=${source#fuzz/fuzz_}
    harnesses+=("${name%.cpp}")
  done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" --target "${harnesses[@]/#/fuzz_}" >/dev/null

status=0
mkdir -p build-fuzz/findings
for name in "${harnesses[@]}"; do
  mkdir -p "build-fuzz/corpus/$name"
  log="build-fuzz/findings/$name.log"
  if UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "build-fuzz/fuzz/fuzz_$name" \
       -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="build-fuzz/findings/$name-" \
       "build-fuzz/corpus/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$name: ${seconds} s, ${runs:-?} runs, no finding"
  else
    echo "fuzz_$name: FAILED, see $log"
    tail -n 30 "$log"
    status=1
  fi
done
exit $status
