#!/usr/bin/env bash
# The Windows executable under Wine 10 (from the Debian 13 root that
# scripts/wine10-root.sh makes), whose tasklist and taskkill are real but
# whose taskkill ends only the first process of a name: FiveM runs, and the
# program must find and stop all of it. Stand-ins for FiveM's processes
# (tests/e2e/stand_ins.sh) run in the prefix before the window opens, with
# NotFiveM.exe, a process whose name only contains "FiveM", which must
# survive. The prefix is set up as player_run_exe_wine.sh's (Windows 10,
# stand-in fonts, FiveM's data folder under %LOCALAPPDATA%, one file
# read-only), and the run is played three times at 96 DPI:
# - FiveM's tree (FiveM.exe; its game process with two browser helpers; a
#   third helper): the log names the three images as running, then as
#   stopped; none is left; the three cache folders go and their neighbours
#   stay; the report's "Sistem:" line names Windows 10;
# - two browser helpers left by a crashed FiveM: both are stopped (taskkill
#   ends the first, the program the second by its id) and the caches go;
# - FiveM brought back: a launcher starts FiveM.exe again each time it ends,
#   so the check after the stop still finds it; the run deletes nothing and
#   tells the player to close FiveM by hand.
# The run sees only its own processes (a process namespace of its own, where
# it can make one). Every process started here is ended by its process id,
# and the prefix's wine server with it, whatever step fails.
# Usage: player_run_exe_wine10.sh PROGRAM.exe STAND_IN.exe
set -euo pipefail
source "$(dirname "$0")/stand_ins.sh"
own_processes_only "$0" "$@"
source "$(dirname "$0")/play.sh"
source "$(dirname "$0")/../../scripts/wine-prefix.sh"
exe_fixture "$1"
stand_in=$(realpath "$2")

cleanup() {
  if [[ -n "${WINEPREFIX:-}" ]]; then
    end_stand_ins
    wine_prefix_stop
    # Whatever the wine server did not take with it.
    local pid
    for pid in $(prefix_pids); do kill -KILL "$pid" 2>/dev/null || true; done
  fi
  wine_prefix_remove
  rm -rf "$WORK"
}
trap cleanup EXIT

started=$SECONDS
wine_use_10
wine_prefix_make_for_player "$WORK/prefix"
echo "Wine 10 prefix ready in $((SECONDS - started)) s ($(wine --version 2>/dev/null))"

user=$(id -un)
DATA="$WINEPREFIX/drive_c/users/$user/AppData/Local/FiveM/FiveM.app/data"
export DATA_WIN="C:\\users\\$user\\AppData\\Local\\FiveM\\FiveM.app\\data"
stand_ins_install "$stand_in"

# Run in the played session once the program has exited: no process of the
# program may be left in this prefix.
on_exit() {
  [[ -z "$(prefix_pids Tarvex-RPG-Cache-Cleaner.exe)" ]] || fail "the program left a process behind"
}

# play_wine10 SHOT SUMMARY STAND_INS NAME[=COUNT]...: plays the program with
# the stand-ins of STAND_INS running (command lines, one a line; see
# start_stand_ins), once the processes NAME... run; the report is taken once
# it holds SUMMARY. The caller checks it.
play_wine10() {
  local shot=$1 summary=$2 status=0
  export STAND_INS=$3
  shift 3
  rm -rf "$DATA" "$WORK/stand-ins.log"
  make_fivem_data "$DATA"
  # Without write permission Wine gives the file the read-only attribute.
  mkdir "$DATA/server-cache-priv/x"
  head -c 1024 /dev/urandom >"$DATA/server-cache-priv/x/locked.bin"
  chmod a-w "$DATA/server-cache-priv/x/locked.bin"
  # Wine's desktop process, started without a display, would keep the program's
  # windows off the X server: let this Wine session end before the played one.
  wineserver -w
  # A Unix home of the run's own, where the program shares its run lock with the Linux build.
  rm -rf "$WORK/home"
  mkdir "$WORK/home"
  SHOT=$shot SUMMARY=$summary HOOKS="$(declare -f prefix_pids on_exit)" \
    play_program bash -c "source '$E2E/stand_ins.sh'; with_stand_ins \"\$@\"" with_stand_ins \
      "$@" -- env WINEDEBUG=-all,warn+heap HOME="$WORK/home" wine "$exe" || status=$?
  report="$WORK/report.txt" fail=0
  # Taken with the Linux engine, as the Linux build takes it, and removed as it was let go.
  local locks="$WORK/home/.cache/TarvexRPG"
  check '[ -d "$locks" ] && [ -z "$(ls -A "$locks")" ]' \
    "the run lock's folder shared with the Linux build in the Unix home, its lock gone with the run"
  check '! grep -q "warn:heap" "$WORK/output"' "no misuse of the heap (Wine's report is in the program's output)"
  check '[ -n "$(prefix_pids NotFiveM.exe)" ]' "NotFiveM.exe, whose name only contains FiveM, still runs"
  return $status
}

# play_stopped SHOT NAMES STAND_INS NAME[=COUNT]...: a run in which every
# FiveM stand-in is stopped and the caches go; NAMES is what the log names
# (as logged_names gives them).
play_stopped() {
  local shot=$1 names=$2 stand_ins=$3
  shift 3
  play_wine10 "$shot" "GATA!" "$stand_ins" "$@" || fail=1
  check_report "$DATA_WIN"
  check '[ "$(logged_names "FiveM ruleaza (" ")\. Il inchid\.\.\.")" = "$names" ]' "the line naming $names as running"
  check '[ "$(logged_names "Procese inchise: ")" = "$names" ]' "the line naming them as stopped"
  check '! grep -q "ATENTIE" "$report"' "nothing left running in the log"
  check '[ -z "$(fivem_left)" ]' "no FiveM stand-in is left (left: $(fivem_left | tr "\n" " "))"
  check_cleaned "$DATA"
}

status=0

CHECK_CONTEXT="with FiveM's tree"
play_stopped "$shots/wine10-stopped.png" "$fivem_tree_names" \
  "$(printf '%q\n%s' "$OTHER" "$(fivem_tree)")" NotFiveM.exe "${fivem_tree_counts[@]}"
check 'grep -qE "^Sistem: Windows 10.* \(AMD64\)$" "$report"' "the system line names Windows 10"
check 'grep -qx "Build: EXE" "$report"' "the build line"
checks_passed || status=1
end_stand_ins

# Two of FiveM's browser helpers whose FiveM has crashed: taskkill ends only the first.
CHECK_CONTEXT="with two orphaned browser helpers"
play_stopped "$shots/wine10-orphans.png" "FiveM_ChromeBrowser.exe " \
  "$(printf '%q\n%s' "$OTHER" "$(orphaned_browsers)")" NotFiveM.exe FiveM_ChromeBrowser.exe=2
checks_passed || status=1
end_stand_ins

# A launcher brings FiveM.exe back as soon as it ends: the run must not delete.
CHECK_CONTEXT="with FiveM brought back"
play_wine10 "$shots/wine10-restarted.png" "Inchide FiveM manual" "$(printf '%q\n%s' "$OTHER" "$(restarted_fivem)")" \
  NotFiveM.exe Launcher.exe FiveM.exe || fail=1
check 'grep -qE "FiveM ruleaza \(FiveM\.exe\)\. Il inchid\.\.\.$" "$report"' "the line naming FiveM.exe as running"
check 'grep -qE "Procese inchise: FiveM\.exe$" "$report"' "the line naming it as stopped"
check 'grep -qE "ATENTIE: inca ruleaza: FiveM\.exe$" "$report"' "the warning that FiveM still runs"
check 'grep -qE "Inchide FiveM manual si incearca din nou\.$" "$report"' "the advice to close FiveM by hand"
check '! grep -qE "GATA!|sters" "$report"' "nothing deleted in the log"
for kept in cache/db/blob server-cache/res/a.rpf server-cache-priv/x/locked.bin "${kept_files[@]}"; do
  check '[ -f "$DATA/$kept" ]' "$kept is still there"
done
checks_passed || status=1
end_stand_ins

# Nothing of the prefix may outlive the run.
wine_prefix_stop
for _ in $(seq 1 50); do [[ -z "$(prefix_pids)" ]] && break; sleep 0.1; done
left=$(prefix_pids)
[[ -z "$left" ]] || { echo "FAILED: processes of the prefix still run: $left"; status=1; }

((status == 0)) || exit 1
echo "player run under Wine 10: 3 passed, 0 failed ($((SECONDS - started)) s; screenshots $shots/wine10-stopped.png, $shots/wine10-orphans.png, $shots/wine10-restarted.png)"
