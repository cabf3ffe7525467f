#!/usr/bin/env bash
# The program as a player uses it, under Xvfb: it finds the FiveM folder in
# LOCALAPPDATA, the action button is pressed with a real click, the report is
# copied with the copy button and read back from the real clipboard, and
# Escape closes the window. Only the three cache folders may be gone.
# Usage: player_run.sh PROGRAM
set -euo pipefail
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
xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" bash -euo pipefail -c '
  "$PROGRAM" 2>"$WORK/stderr" & pid=$!
  win=""
  for _ in $(seq 1 100); do
    win=$(xdotool search --name "^Tarvex RPG - Cache Cleaner$" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "the window did not appear"; exit 1; }
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$win")"
  # At scale 1.0 the action button is centred at (410, 410) in the window and the copy button at (719, 501).
  xdotool mousemove $((X + 410)) $((Y + 410)) click 1
  for _ in $(seq 1 100); do [ ! -e "$WORK/local/FiveM/FiveM.app/data/cache" ] && break; sleep 0.1; done
  sleep 0.5
  xdotool mousemove $((X + 719)) $((Y + 501)) click 1
  sleep 0.5
  xclip -selection clipboard -o >"$WORK/report.txt"
  import -window "$win" "$WORK/after.png" 2>/dev/null || true
  xdotool windowfocus --sync "$win" key Escape
  for _ in $(seq 1 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then echo "Escape did not close the window"; kill $pid; exit 1; fi
  status=0
  wait $pid || status=$?
  if [ "$status" -ne 0 ]; then echo "the program exited with $status"; cat "$WORK/stderr"; exit 1; fi
'

fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
report="$work/report.txt"
check '[ "$(head -n 1 "$report")" = "=== TARVEX RPG CACHE CLEANER v1.0.0 ===" ]' "the report's first line"
check 'grep -qxF "Cale FiveM: $data" "$report"' "the data folder in the report"
check 'grep -qxF -- "----------------------------------------------" "$report"' "the separator line"
check 'grep -q "START CURATARE" "$report"' "the run's opening in the report"
check 'grep -q "GATA! Cache-ul FiveM a fost curatat." "$report"' "the success line in the report"
check 'grep -q "✓ cache — sters (293.0 KB eliberati)" "$report"' "the cache folder's line"
for gone in cache server-cache server-cache-priv; do
  check '[ ! -e "$data/$gone" ]' "$gone is gone"
done
for kept in citizen/keep.txt nui-storage/keep.txt CitizenFX.ini; do
  check '[ -f "$data/$kept" ]' "$kept is still there"
done
if [ "$fail" -ne 0 ]; then
  echo "--- report"; cat "$report"; echo "--- stderr"; cat "$work/stderr"
  exit 1
fi
echo "player run: 1 passed, 0 failed"
