#!/usr/bin/env bash
# FiveM in a Wine prefix of its own and the Windows executable in another, as
# Steam gives every non-Steam game a prefix of its own and a file manager runs
# a .exe in ~/.wine. Each prefix's wine server knows only its own processes,
# so neither tasklist nor the process snapshot can show FiveM to the program,
# nor can taskkill reach it: under the Linux engine the program lists /proc
# and stops FiveM there through the kernel's own calls, as the Linux build
# does; the Windows engine sees it only in /proc, through Wine's view of the
# Unix side. Stand-ins for FiveM's tree (tests/e2e/stand_ins.sh) run in
# FiveM's prefix beside NotFiveM.exe, whose name only contains FiveM's; the
# program's saved setting names FiveM's data folder (by Wine's drive Z:).
# Played three times at 96 DPI:
# - FiveM runs: the log names its three images as running, then as stopped
#   ("Procese inchise: ..."), and the run goes on and cleans the caches; no
#   FiveM stand-in is left, and NotFiveM.exe still runs;
# - FiveM runs, the Windows engine kept (TARVEX_WINDOWS_ENGINE=1, as under a
#   Wine that answers the kernel's calls itself): nothing can stop FiveM
#   from the program's prefix, so the run says that FiveM runs in another
#   prefix or launcher and must be closed there, ends with "ATENTIE: inca
#   ruleaza: ..." and "Inchide FiveM manual si incearca din nou.", deletes
#   nothing, and every stand-in still runs;
# - FiveM closed: the run says FiveM does not run and cleans its caches.
# The run sees only its own processes (a process namespace of its own, where
# it can make one). Every process started here is ended by its process id,
# and both prefixes' wine servers with them, whatever step fails.
# Usage: player_run_exe_other_prefix.sh [--wine10] PROGRAM.exe STAND_IN.exe
set -euo pipefail
source "$(dirname "$0")/stand_ins.sh"
own_processes_only "$0" "$@"
source "$(dirname "$0")/play.sh"
source "$(dirname "$0")/../../scripts/wine-prefix.sh"
wine=8
if [[ "$1" == --wine10 ]]; then
  wine=10
  shift
fi
exe_fixture "$1"
stand_in=$(realpath "$2")

fivem_prefix="$WORK/fivem-prefix"
program_prefix="$WORK/prefix"
# in_prefix PREFIX COMMAND...: COMMAND with WINEPREFIX set to PREFIX.
in_prefix() { local prefix=$1; shift; WINEPREFIX=$prefix "$@"; }
end_prefix() {
  [[ -d "$1" ]] || return 0
  in_prefix "$1" end_stand_ins
  in_prefix "$1" wine_prefix_stop
  local pid
  for pid in $(in_prefix "$1" prefix_pids); do kill -KILL "$pid" 2>/dev/null || true; done
}
cleanup() {
  end_prefix "$fivem_prefix"
  end_prefix "$program_prefix"
  wine_prefix_remove
  rm -rf "$WORK"
}
trap cleanup EXIT

started=$SECONDS
[[ $wine == 10 ]] && wine_use_10
# FiveM's prefix, made first: the program's, made last, stays WINEPREFIX.
wine_prefix_make "$fivem_prefix"
stand_ins_install "$stand_in"
user=$(id -un)
DATA="$fivem_prefix/drive_c/users/$user/AppData/Local/FiveM/FiveM.app/data"
wine_prefix_make_for_player "$program_prefix"
echo "Wine $wine prefixes ready in $((SECONDS - started)) s ($(wine --version 2>/dev/null))"
# The program reaches FiveM's data folder by drive Z:, the Unix root.
export DATA_WIN="Z:${DATA//\//\\}"
setting="$program_prefix/drive_c/users/$user/AppData/Roaming/TarvexRPG/cache_cleaner.json"
mkdir -p "$(dirname "$setting")"
printf '{"data_path": "%s"}\n' "${DATA_WIN//\\/\\\\}" >"$setting"

on_exit() {
  [[ -z "$(prefix_pids Tarvex-RPG-Cache-Cleaner.exe)" ]] || fail "the program left a process behind"
}

# play_other SHOT SUMMARY [VARIABLE=VALUE...]: plays the program in its own
# prefix, with the environment's VARIABLEs; the report is taken once it
# holds SUMMARY. The caller checks it.
play_other() {
  local status=0
  rm -rf "$DATA"
  make_fivem_data "$DATA"
  # Wine's desktop process, started without a display, would keep the program's
  # windows off the X server: let this Wine session end before the played one.
  wineserver -w
  # A Unix home of the run's own, where the program shares its run lock with the Linux build.
  rm -rf "$WORK/home"
  mkdir "$WORK/home"
  SHOT=$1 SUMMARY=$2 HOOKS="$(declare -f prefix_pids on_exit)" \
    play_program env WINEDEBUG=-all,warn+heap HOME="$WORK/home" "${@:3}" wine "$exe" || status=$?
  report="$WORK/report.txt" fail=0
  check '! grep -q "warn:heap" "$WORK/output"' "no misuse of the heap (Wine's report is in the program's output)"
  return $status
}

status=0

# FiveM's tree runs in its own prefix, with no window of its own, beside
# NotFiveM.exe: started outside the played session.
start_fivem() {
  rm -f "$WORK/stand-ins.log"
  in_prefix "$fivem_prefix" start_stand_ins "$(printf '%q\n%s' "$OTHER" "$(fivem_tree)")"
  in_prefix "$fivem_prefix" wait_for_stand_ins "${fivem_tree_counts[@]}" NotFiveM.exe || status=1
}

CHECK_CONTEXT="with FiveM running in another prefix"
start_fivem
play_other "$shots/wine$wine-other-prefix.png" "GATA!" || fail=1
check_report "$DATA_WIN"
check '[ "$(logged_names "FiveM ruleaza (" ")\. Il inchid\.\.\.")" = "$fivem_tree_names" ]' \
  "the line naming FiveM's three images as running"
check '[ "$(logged_names "Procese inchise: ")" = "$fivem_tree_names" ]' "the line naming them as stopped"
check '! grep -q "ATENTIE" "$report"' "nothing left running in the log"
check_cleaned "$DATA"
left=$(in_prefix "$fivem_prefix" fivem_left)
check '[ -z "$left" ]' "no FiveM stand-in of FiveM's prefix is left (left: $left)"
check '[ -n "$(in_prefix "$fivem_prefix" prefix_pids NotFiveM.exe)" ]' \
  "NotFiveM.exe of FiveM's prefix, whose name only contains FiveM, still runs"
checks_passed || status=1
in_prefix "$fivem_prefix" end_stand_ins

CHECK_CONTEXT="with FiveM running in another prefix and the Windows engine kept"
start_fivem
play_other "$shots/wine$wine-other-prefix-windows-engine.png" "Inchide FiveM manual" TARVEX_WINDOWS_ENGINE=1 || fail=1
check '[ "$(logged_names "FiveM ruleaza (" ")\. Il inchid\.\.\.")" = "$fivem_tree_names" ]' \
  "the line naming FiveM's three images as running"
check '! grep -q "Procese inchise" "$report"' "no stop said to have run"
check 'grep -A1 -F "FiveM ruleaza intr-un alt prefix Wine sau launcher; de aici nu il pot inchide, inchide-l de acolo." \
  "$report" | tail -n 1 | grep -qF "ATENTIE: inca ruleaza: "' "the line saying where to close FiveM, before the warning"
check '[ "$(logged_names "ATENTIE: inca ruleaza: ")" = "$fivem_tree_names" ]' "the warning that FiveM still runs"
check 'grep -qE "Inchide FiveM manual si incearca din nou\.$" "$report"' "the advice to close FiveM by hand"
check '! grep -qE "GATA!|sters" "$report"' "nothing deleted in the log"
for kept in cache/db/blob server-cache/res/a.rpf "${kept_files[@]}"; do
  check '[ -f "$DATA/$kept" ]' "$kept is still there"
done
for count in "${fivem_tree_counts[@]}"; do
  check '[ "$(in_prefix "$fivem_prefix" prefix_pids "${count%=*}" | wc -l)" = "${count#*=}" ]' \
    "every ${count%=*} of FiveM's prefix still runs"
done
checks_passed || status=1
in_prefix "$fivem_prefix" end_stand_ins

CHECK_CONTEXT="with FiveM closed in its prefix"
play_other "$shots/wine$wine-other-prefix-closed.png" "GATA!" || fail=1
check_report "$DATA_WIN"
check 'grep -qE "FiveM nu ruleaza\. Perfect\.$" "$report"' "the line saying FiveM does not run"
check_cleaned "$DATA"
checks_passed || status=1

# Nothing of either prefix may outlive the run.
for prefix in "$fivem_prefix" "$program_prefix"; do
  in_prefix "$prefix" wine_prefix_stop
  for _ in $(seq 1 50); do [[ -z "$(in_prefix "$prefix" prefix_pids)" ]] && break; sleep 0.1; done
  left=$(in_prefix "$prefix" prefix_pids)
  [[ -z "$left" ]] || { echo "FAILED: processes of $prefix still run: $left"; status=1; }
done

((status == 0)) || exit 1
echo "player run with FiveM in another prefix under Wine $wine: 3 passed, 0 failed ($((SECONDS - started)) s; screenshots $shots/wine$wine-other-prefix.png, $shots/wine$wine-other-prefix-windows-engine.png, $shots/wine$wine-other-prefix-closed.png)"
