#!/usr/bin/env bash
# Shows that every safety check of the list in engine/safety_checks.h is
# needed: each is switched off in turn (TARVEX_SKIP_CHECK, in a build of its
# own that alone has the switch: TARVEX_PROVE_CHECKS) and the tests of the
# walks and the run are run once for each; some test must then fail. Prints a
# table, one line per check, and fails when a check fails no test, or when a
# test fails with every check made.
#
#   bash scripts/prove-checks.sh           the Linux build's checks (the prove preset)
#   bash scripts/prove-checks.sh --wine    the executable's under Wine 8: the Linux
#                                          engine's, and the Windows engine's with
#                                          TARVEX_WINDOWS_ENGINE=1 (the win-prove preset,
#                                          in the prefix scripts/wine-tests.sh makes)
#   bash scripts/prove-checks.sh --wine10  the same under Wine 10
#
# A check that needs root (chattr) or a mount namespace of the test's own is
# proven only where the tests may have them: as root, as CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  --wine) exec bash scripts/wine-tests.sh --prove ;;
  --wine10) exec bash scripts/wine-tests.sh --wine10 --prove ;;
  --table) preset=$2 ;;  # from wine-tests.sh, inside its prefix
  "")
    preset=prove
    cmake --preset prove >/dev/null
    cmake --build --preset prove -j"$(nproc)"
    ;;
  *) echo "usage: $0 [--wine | --wine10]" >&2; exit 2 ;;
esac

# The checks, from the list's sections: the Linux engine's and the run's on
# Linux; under Wine the Windows engine's as well.
checks=$(awk '
  /^enum class Check/ { inside = 1; next }
  inside && /^};/ { exit }
  inside && /\/\/ The Windows engine/ { windows = 1 }
  inside && /^    [a-z_]+,/ { name = $1; sub(",", "", name); if (!windows || wine) print name }
' wine="$([[ $preset == win-prove ]] && echo 1 || echo 0)" engine/safety_checks.h)

# The tests of the walks and of the run, by program; of the Linux engine's
# under Wine, not those that stop stand-ins for FiveM's processes, which
# another run on the machine could disturb.
if [[ $preset == win-prove ]]; then
  labels='^(fs_ops|fs_property_wine|cleaning_run|linux_engine|fs_ops_win)$'
  others='^LinuxEngineProcesses\.'
else
  labels='^(fs_ops|fs_property|cleaning_run)$'
  others='^$'
fi
jobs=$(nproc)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# The failing tests of one run, one per line.
run_tests() {
  ctest --preset "$preset" -L "$labels" -E "$others" -j"$jobs" >"$log" 2>&1 || true
  sed -n '/The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p'
}

start=$SECONDS
failed=$(run_tests)
if [[ -n $failed ]]; then
  echo "With every check made, these fail already:"
  echo "$failed"
  exit 1
fi
total=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")
echo "Every check made: ${total:-?} tests pass ($((SECONDS - start)) s)."
echo
printf '%-22s %-8s %s\n' "check" "failing" "first failing test"
unproven=0
for check in $checks; do
  failed=$(TARVEX_SKIP_CHECK=$check run_tests)
  count=$(grep -c . <<<"$failed" || true)
  if ((count == 0)); then
    unproven=$((unproven + 1))
    printf '%-22s %-8s %s\n' "$check" 0 "NONE: no test needs this check"
  else
    printf '%-22s %-8s %s\n' "$check" "$count" "$(head -n1 <<<"$failed")"
  fi
done
echo
echo "$(wc -w <<<"$checks") checks, $unproven without a test that needs them; $((SECONDS - start)) s in all."
((unproven == 0))
