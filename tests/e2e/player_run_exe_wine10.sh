#!/usr/bin/env bash
# The Windows executable under Wine 10 (from the Debian 13 root that
# scripts/wine10-root.sh makes), whose tasklist and taskkill are real: FiveM
# runs, and the program must find and stop it through them. Stand-ins for
# FiveM's processes (tests/windows/stand_in.cpp, copied under their names) run
# in the prefix before the window opens: FiveM.exe, which starts
# FiveM_b2944_GTAProcess.exe as its child, and NotFiveM.exe, a process whose
# name only contains "FiveM", which must survive. The prefix is set up as
# player_run_exe_wine.sh's (Windows 10, stand-in fonts, FiveM's data folder
# under %LOCALAPPDATA%, one file read-only), and the run is played twice at 96 DPI:
# - FiveM stopped: the log names both stand-ins as running, then as stopped;
#   neither is left; the three cache folders go and their neighbours stay;
#   the report's "Sistem:" line names Windows 10;
# - FiveM brought back: a launcher starts FiveM.exe again each time it ends,
#   so the check after the stop still finds it; the run deletes nothing and
#   tells the player to close FiveM by hand.
# Every process started here is ended by its process id, and the prefix's wine
# server with it, whatever step fails.
# Usage: player_run_exe_wine10.sh PROGRAM.exe STAND_IN.exe
set -euo pipefail
source "$(dirname "$0")/play.sh"
source "$(dirname "$0")/../../scripts/wine-prefix.sh"
exe_fixture "$1"
stand_in=$(realpath "$2")

# prefix_pids [NAME]: the process ids of this prefix's Windows programs named
# NAME (Wine gives a process the Windows path of its program as its first
# argument), or without NAME of all its processes, its wine server included;
# a process that has ended, or is ending, has none.
prefix_pids() {
  local dir first
  for dir in /proc/[0-9]*; do
    IFS= read -r -d "" first 2>/dev/null <"$dir/cmdline" || continue
    [[ -z "${1:-}" || "${first##*\\}" == "$1" ]] || continue
    grep -qzxF "WINEPREFIX=$WINEPREFIX" "$dir/environ" 2>/dev/null && echo "${dir#/proc/}"
  done
  return 0
}

# The launcher first, so it brings nothing back.
stand_in_names=(Launcher.exe FiveM.exe FiveM_b2944_GTAProcess.exe NotFiveM.exe)
end_stand_ins() {
  local name pid
  for name in "${stand_in_names[@]}"; do
    for pid in $(prefix_pids "$name"); do kill -KILL "$pid" 2>/dev/null || true; done
  done
}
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
local_win="C:\\users\\$user\\AppData\\Local"
local_dir="$WINEPREFIX/drive_c/users/$user/AppData/Local"
DATA="$local_dir/FiveM/FiveM.app/data"
export DATA_WIN="$local_win\\FiveM\\FiveM.app\\data"
# FiveM.exe in its install folder, its game process in FiveM.app, as FiveM lays them out.
mkdir -p "$local_dir/FiveM/FiveM.app" "$WINEPREFIX/drive_c/tools"
cp "$stand_in" "$local_dir/FiveM/FiveM.exe"
cp "$stand_in" "$local_dir/FiveM/FiveM.app/FiveM_b2944_GTAProcess.exe"
cp "$stand_in" "$WINEPREFIX/drive_c/tools/NotFiveM.exe"
cp "$stand_in" "$WINEPREFIX/drive_c/tools/Launcher.exe"
export FIVEM="$local_win\\FiveM\\FiveM.exe"
export GAME="$local_win\\FiveM\\FiveM.app\\FiveM_b2944_GTAProcess.exe"
export OTHER='C:\tools\NotFiveM.exe' LAUNCHER='C:\tools\Launcher.exe'

# with_stand_ins NAME... -- COMMAND...: run in the played session, so that
# Wine's desktop, which the first stand-in starts, has the display. Starts the
# stand-ins that $STAND_INS names (one command line for wine to a line, with
# no spaces inside an argument), waits until a process of each NAME runs,
# then becomes COMMAND.
with_stand_ins() {
  local line
  while IFS= read -r line; do
    # A process started by wine keeps the caller's output: its own file, not the program's.
    wine $line </dev/null >>"$WORK/stand-ins.log" 2>&1 &
  done <<<"$STAND_INS"
  while [[ "$1" != -- ]]; do
    for _ in $(seq 1 200); do [[ -n "$(prefix_pids "$1")" ]] && break; sleep 0.1; done
    [[ -n "$(prefix_pids "$1")" ]] || { echo "the stand-in $1 did not start: $(cat "$WORK/stand-ins.log")"; exit 1; }
    shift
  done
  shift
  exec "$@"
}

# Run in the played session once the program has exited: no process of the
# program may be left in this prefix.
on_exit() {
  [[ -z "$(prefix_pids Tarvex-RPG-Cache-Cleaner.exe)" ]] || fail "the program left a process behind"
}

# play_wine10 SHOT SUMMARY STAND_INS NAME...: plays the program with the
# stand-ins of STAND_INS running (see with_stand_ins), once a process of each
# NAME runs; the report is taken once it holds SUMMARY. The caller checks it.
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
    play_program bash -c "$(declare -f prefix_pids with_stand_ins); with_stand_ins \"\$@\"" with_stand_ins \
      "$@" -- env WINEDEBUG=-all,warn+heap HOME="$WORK/home" wine "$exe" || status=$?
  report="$WORK/report.txt" fail=0
  check '[ -f "$WORK/home/.cache/TarvexRPG/run-ino-$(printf %x "$(stat -c %i "$DATA")").lock" ]' \
    "the run lock shared with the Linux build, in the Unix home, named after the data folder's inode"
  check '! grep -q "warn:heap" "$WORK/output"' "no misuse of the heap (Wine's report is in the program's output)"
  check '[ -n "$(prefix_pids NotFiveM.exe)" ]' "NotFiveM.exe, whose name only contains FiveM, still runs"
  return $status
}

status=0

# FiveM runs, with its game process as its child: both are stopped.
CHECK_CONTEXT="with FiveM stopped"
play_wine10 "$shots/wine10-stopped.png" "GATA!" "$OTHER"$'\n'"$FIVEM $GAME" \
  NotFiveM.exe FiveM.exe FiveM_b2944_GTAProcess.exe || fail=1
names='(FiveM\.exe, FiveM_b2944_GTAProcess\.exe|FiveM_b2944_GTAProcess\.exe, FiveM\.exe)'
check_report "$DATA_WIN"
check 'grep -qE "^Sistem: Windows 10.* \(AMD64\)$" "$report"' "the system line names Windows 10"
check 'grep -qx "Build: EXE" "$report"' "the build line"
check 'grep -qE "FiveM ruleaza \\($names\\)\. Il inchid\.\.\.$" "$report"' "the line naming both stand-ins as running"
check 'grep -qE "Procese inchise: $names$" "$report"' "the line naming both as stopped"
check '! grep -q "ATENTIE" "$report"' "nothing left running in the log"
check '[ -z "$(prefix_pids FiveM.exe)$(prefix_pids FiveM_b2944_GTAProcess.exe)" ]' "neither stand-in is left"
check_cleaned "$DATA"
checks_passed || status=1
end_stand_ins

# A launcher brings FiveM.exe back as soon as it ends: the run must not delete.
CHECK_CONTEXT="with FiveM brought back"
play_wine10 "$shots/wine10-restarted.png" "Inchide FiveM manual" "$OTHER"$'\n'"$LAUNCHER --restart $FIVEM" \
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
echo "player run under Wine 10: 2 passed, 0 failed ($((SECONDS - started)) s; screenshots $shots/wine10-stopped.png, $shots/wine10-restarted.png)"
