#!/usr/bin/env bash
# A player who runs FiveM through Wine on Linux, under Xvfb: no LOCALAPPDATA
# and no saved folder, FiveM's data folder in a Lutris prefix in HOME, and two
# stand-ins for FiveM's Wine processes running (the second ignores SIGTERM).
# The program must find the folder by itself, say that FiveM runs, stop both
# stand-ins (SIGTERM, then SIGKILL), and delete only the three cache folders.
# Every process started here is ended by its pid when a step fails.
# Exits 77 (skipped) when FiveM already runs for this user: the run would stop it.
# Usage: player_wine_run.sh PROGRAM [SCREENSHOT]
set -euo pipefail
source "$(dirname "$0")/play.sh"
program=$(realpath "$1")
screenshot=${2:-}
work=$(mktemp -d)

# The first argument of a process's command line, as /proc shows it.
first_argument() { tr '\0' '\n' 2>/dev/null <"/proc/$1/cmdline" | head -n 1 || true; }

standins=()  # "pid first-argument" of each stand-in still to be ended
cleanup() {
  local entry
  for entry in "${standins[@]}"; do
    # Only while the pid still names the stand-in: once ended, a pid may be reused.
    if [ "$(first_argument "${entry%% *}")" = "${entry#* }" ]; then kill -KILL "${entry%% *}" 2>/dev/null || true; fi
  done
  rm -rf "$work"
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

prefix="$work/Games/fivem"
data="$prefix/drive_c/users/player/AppData/Local/FiveM/FiveM.app/data"
public="$prefix/drive_c/users/Public/AppData/Local/FiveM/FiveM.app/data"
mkdir -p "$data"/{cache/db,server-cache/res,server-cache-priv,citizen} "$public/cache" "$work/appdata"
head -c 300000 /dev/urandom >"$data/cache/db/blob"
head -c 2048 /dev/urandom >"$data/server-cache/res/a.rpf"
echo keep >"$data/citizen/keep.txt"
echo keep >"$data/CitizenFX.ini"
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
export APPDATA="$work/appdata" HOME="$work"
export PROGRAM="$program" WORK="$work"
play_linux_program "$data/server-cache-priv"
if [ -n "$screenshot" ] && [ -f "$work/after.png" ]; then cp "$work/after.png" "$screenshot"; fi

report="$work/report.txt"
# How each stand-in ended: 143 is SIGTERM, 137 SIGKILL.
game_status=0 helper_status=0
if [ "$(first_argument $game)" = "$game_name" ]; then game_status=running; else wait $game || game_status=$?; fi
if [ "$(first_argument $helper)" = "$helper_name" ]; then helper_status=running; else wait $helper || helper_status=$?; fi
names='(FiveM\.exe, FiveM_b2944_GTAProcess\.exe|FiveM_b2944_GTAProcess\.exe, FiveM\.exe)'
check 'grep -qxF "Cale FiveM: $data" "$report"' "the data folder in the report"
check 'grep -qE "Folder FiveM detectat \(prefix Lutris\):$" "$report"' "the Lutris prefix as the way it was found"
check 'grep -qE "FiveM ruleaza \\($names\\)\. Il inchid\.\.\.$" "$report"' "the line saying FiveM runs"
check 'grep -qE "Procese inchise: $names$" "$report"' "the line naming the stopped processes"
check '! grep -q "ATENTIE" "$report"' "no process left running"
check 'grep -q "GATA! Cache-ul FiveM a fost curatat." "$report"' "the success line in the report"
check '[ "$game_status" = 143 ]' "the game stand-in ended by SIGTERM (got $game_status)"
check '[ "$helper_status" = 137 ]' "the stand-in that ignores SIGTERM ended by SIGKILL (got $helper_status)"
check_cleaned "$data" citizen/keep.txt CitizenFX.ini
check '[ -f "$public/cache/keep.txt" ]' "the Public user's folder is untouched"
if [ "$fail" -ne 0 ]; then
  echo "--- report"; cat "$report"; echo "--- stderr"; cat "$work/stderr"
  exit 1
fi
echo "player wine run: 1 passed, 0 failed"
