#!/usr/bin/env bash
# A player who runs FiveM through Wine on Linux, under Xvfb: no LOCALAPPDATA
# and no saved folder, FiveM's data folder in a Lutris prefix in HOME, and two
# stand-ins for FiveM's Wine processes running (the second ignores SIGTERM).
# The program must find the folder by itself, say that FiveM runs, stop both
# stand-ins (SIGTERM, then SIGKILL), and delete only the three cache folders.
# Every process started here is ended by its pid when a step fails.
# Exits 77 (skipped) when FiveM already runs for this user: the run would stop it.
# Usage: player_run_lutris.sh PROGRAM [SCREENSHOT]
set -euo pipefail
source "$(dirname "$0")/play.sh"
program=$(realpath "$1")
VERSION=$(build_version "$program")
WORK=$(mktemp -d)
SHOT=${2:-$WORK/window.png}

# The first argument of a process's command line, as /proc shows it.
first_argument() { tr '\0' '\n' 2>/dev/null <"/proc/$1/cmdline" | head -n 1 || true; }

standins=()  # "pid first-argument" of each stand-in still to be ended
cleanup() {
  local entry
  for entry in "${standins[@]}"; do
    # Only while the pid still names the stand-in: once ended, a pid may be reused.
    if [ "$(first_argument "${entry%% *}")" = "${entry#* }" ]; then kill -KILL "${entry%% *}" 2>/dev/null || true; fi
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

# FiveM's processes of this user now, by the program's own rule (image name of the first argument).
fivem_running() {
  local dir name
  for dir in /proc/[0-9]*; do
    [ -O "$dir" ] || continue
    name=$(first_argument "${dir#/proc/}")
    name=${name##*[\\/]}
    case "${name,,}" in
      fivem.exe | fivem_gtaprocess.exe | fivem_chromebrowser.exe | fivem_dumpserver.exe | \
        citizenfx_subprocess.exe | fivem_b*) return 0 ;;
    esac
  done
  return 1
}
if fivem_running; then
  echo "skipped: FiveM runs for this user, and the run would stop it"
  exit 77
fi

prefix="$WORK/Games/fivem"
DATA="$prefix/drive_c/users/player/AppData/Local/FiveM/FiveM.app/data"
public="$prefix/drive_c/users/Public/AppData/Local/FiveM/FiveM.app/data"
make_fivem_data "$DATA"
mkdir -p "$public/cache" "$WORK/appdata"
echo keep >"$public/cache/keep.txt"

# Wine names a process by its Windows executable in the first argument.
game_name='C:\users\player\AppData\Local\FiveM\FiveM.exe'
helper_name='FiveM_b2944_GTAProcess.exe'
(exec -a "$game_name" sleep 600) &
game=$!
standins+=("$game $game_name")
(trap '' TERM; exec -a "$helper_name" sleep 600) &
helper=$!
standins+=("$helper $helper_name")
for _ in $(seq 1 50); do
  [ "$(first_argument $game)" = "$game_name" ] && [ "$(first_argument $helper)" = "$helper_name" ] && break
  sleep 0.1
done

unset LOCALAPPDATA WINEPREFIX
export APPDATA="$WORK/appdata" HOME="$WORK"
play_program "$program"

report="$WORK/report.txt"
# How each stand-in ended: 143 is SIGTERM, 137 SIGKILL.
game_status=0 helper_status=0
if [ "$(first_argument $game)" = "$game_name" ]; then game_status=running; else wait $game || game_status=$?; fi
if [ "$(first_argument $helper)" = "$helper_name" ]; then helper_status=running; else wait $helper || helper_status=$?; fi
names='(FiveM\.exe, FiveM_b2944_GTAProcess\.exe|FiveM_b2944_GTAProcess\.exe, FiveM\.exe)'
check_report "$DATA"
check 'grep -qE "Folder FiveM detectat \(prefix Lutris\):$" "$report"' "the Lutris prefix as the way it was found"
check 'grep -qE "FiveM ruleaza \\($names\\)\. Il inchid\.\.\.$" "$report"' "the line saying FiveM runs"
check 'grep -qE "Procese inchise: $names$" "$report"' "the line naming the stopped processes"
check '! grep -q "ATENTIE" "$report"' "no process left running"
check '[ "$game_status" = 143 ]' "the game stand-in ended by SIGTERM (got $game_status)"
check '[ "$helper_status" = 137 ]' "the stand-in that ignores SIGTERM ended by SIGKILL (got $helper_status)"
check_cleaned "$DATA"
check '[ -f "$public/cache/keep.txt" ]' "the Public user's folder is untouched"
checks_passed || exit 1
echo "player run in a Lutris prefix: 1 passed, 0 failed"
