#!/usr/bin/env bash
# Builds the program and starts it. Without a display (no DISPLAY or
# WAYLAND_DISPLAY) it starts it under Xvfb instead, saves a screenshot of the
# window once start-up is done, says where the picture is, and closes it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec ./build/Tarvex-RPG-Cache-Cleaner
fi

echo "No display here: starting the program under Xvfb and saving a screenshot of its window."
export SHOT="$PWD/build/screenshot.png"
# The desktop's DPI reaches programs as Xft.dpi; -noreset keeps it after xrdb disconnects.
export DPI=${DPI:-96}
xvfb-run -a -s "-screen 0 ${SCREEN:-1920x1080}x24 -dpi $DPI -noreset" bash -euo pipefail -c '
  printf "Xft.dpi:\t%s\n" "$DPI" | xrdb -nocpp -load -
  ./build/Tarvex-RPG-Cache-Cleaner & pid=$!
  win=""
  for _ in $(seq 1 100); do
    win=$(xdotool search --name "^Tarvex RPG - Cache Cleaner$" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
    sleep 0.1
  done
  sleep 1
  import -window "$win" "$SHOT"
  xdotool windowfocus --sync "$win" key Escape
  wait $pid
'
echo "Screenshot of the window: $SHOT"
