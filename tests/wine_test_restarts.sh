#!/usr/bin/env bash
# scripts/wine-tests.sh --run, the way CTest starts each Windows test program,
# with a stand-in for wine on the PATH that behaves as told, one start after
# another:
# - a program Wine ends before it prints anything is started once more, and
#   the restart is said on standard error and in the run's list of restarts;
#   the second start's output and status are the test's;
# - a program that printed anything, on either stream, and failed, is never
#   started again: its output and status are the test's as they came;
# - a program that printed nothing and exited with 0 is not started again.
set -euo pipefail
script=$(cd "$(dirname "$0")/.." && pwd)/scripts/wine-tests.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# The stand-in: the first line of $work/plan says what this start does (what
# it prints on standard output, on standard error, and its status, separated
# by "|"), and is taken off; every start is recorded with its arguments.
cat >"$work/bin/wine" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$WORK/starts"
IFS='|' read -r out err status <"$WORK/plan"
sed -i 1d "$WORK/plan"
[[ -z "$out" ]] || echo "$out"
[[ -z "$err" ]] || echo "$err" >&2
exit "$status"
EOF
chmod +x "$work/bin/wine"
export WORK=$work PATH="$work/bin:$PATH" TARVEX_WINE_RESTARTS="$work/restarts"
failed=0
check() { if ! eval "$1"; then echo "FAILED ($case): $2"; failed=1; fi; }

# run PLAN: one start of a test program through the runner, the stand-in
# following PLAN (one line per start); sets status, and leaves the output in
# $work/out and $work/err.
run() {
  printf '%s\n' "$@" >"$work/plan"
  rm -f "$work/starts" "$work/restarts"
  status=0
  bash "$script" --run /build/tests/test_x.exe --gtest_filter=A.B >"$work/out" 2>"$work/err" || status=$?
}
starts() { wc -l <"$work/starts"; }

case="ended by Wine, then passing"
run "||1" "Running main()|warn:x|0"
check '[[ $status == 0 && $(starts) == 2 ]]' "started twice, the second start's status (got $status, $(starts) starts)"
check '[[ $(cat "$work/out") == "Running main()" ]]' "the second start's output (got: $(cat "$work/out"))"
note="wine-tests: test_x.exe --gtest_filter=A.B printed nothing and exited with 1 before it ran; started once more"
check '[[ $(cat "$work/err") == "$note"$'"'"'\n'"'"'"warn:x" ]]' "the restart said, then the second start's errors (got: $(cat "$work/err"))"
check '[[ $(cat "$work/restarts") == "$note" ]]' "the restart in the run's list (got: $(cat "$work/restarts" 2>/dev/null))"
check '[[ $(sort -u "$work/starts") == "/build/tests/test_x.exe --gtest_filter=A.B" ]]' "the same arguments both times"

case="ended by Wine twice"
run "||1" "||53"
check '[[ $status == 53 && $(starts) == 2 ]]' "started twice, failing with the second status (got $status, $(starts) starts)"

for plan in "Running main()||1" "|wine: Unhandled page fault|1" "||0" "[  FAILED  ] A.B||1"; do
  case="$plan"
  run "$plan" "||0"
  IFS='|' read -r out err expected <<<"$plan"
  check '[[ $status == "$expected" && $(starts) == 1 ]]' "started once, with its own status (got $status, $(starts) starts)"
  check '[[ $(cat "$work/out") == "$out" && $(cat "$work/err") == "$err" ]]' "its own output, unchanged"
  check '[[ ! -e "$work/restarts" ]]' "no restart in the run's list"
done

((failed == 0)) || exit 1
echo "the runner of the Windows tests: all cases passed"
