#!/usr/bin/env bash
# The program as a player uses it, under Xvfb: it finds the FiveM folder in
# LOCALAPPDATA, the action button is pressed with a real click, the report is
# copied with the copy button and read back from the real clipboard, and
# Escape closes the window. Only the three cache folders may be gone.
# Usage: player_run.sh PROGRAM
set -euo pipefail
source "$(dirname "$0")/play.sh"
program=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

data="$work/local/FiveM/FiveM.app/data"
mkdir -p "$data"/{cache/db,server-cache/res,server-cache-priv,citizen,nui-storage} "$work/appdata"
head -c 300000 /dev/urandom >"$data/cache/db/blob"
head -c 2048 /dev/urandom >"$data/server-cache/res/a.rpf"
echo keep >"$data/citizen/keep.txt"
echo keep >"$data/nui-storage/keep.txt"
echo keep >"$data/CitizenFX.ini"

export LOCALAPPDATA="$work/local" APPDATA="$work/appdata" HOME="$work"
export PROGRAM="$program" WORK="$work"
play_linux_program "$data/cache"

report="$work/report.txt"
check '[ "$(head -n 1 "$report")" = "=== TARVEX RPG CACHE CLEANER v1.0.0 ===" ]' "the report's first line"
check 'grep -qxF "Cale FiveM: $data" "$report"' "the data folder in the report"
check 'grep -qxF -- "----------------------------------------------" "$report"' "the separator line"
check 'grep -q "START CURATARE" "$report"' "the run's opening in the report"
check 'grep -q "GATA! Cache-ul FiveM a fost curatat." "$report"' "the success line in the report"
check 'grep -q "✓ cache — sters (293.0 KB eliberati)" "$report"' "the cache folder's line"
check_cleaned "$data" citizen/keep.txt nui-storage/keep.txt CitizenFX.ini
if [ "$fail" -ne 0 ]; then
  echo "--- report"; cat "$report"; echo "--- stderr"; cat "$work/stderr"
  exit 1
fi
echo "player run: 1 passed, 0 failed"
