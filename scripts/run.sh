#!/usr/bin/env bash
# Builds the program and starts it. Without a display (no DISPLAY or
# WAYLAND_DISPLAY) it starts it under Xvfb instead, saves a screenshot of the
# window once it has painted, says where the picture is, and closes it. DPI
# (96) and SCREEN (1920x1080) set that desktop:
#   DPI=144 SCREEN=2560x1440 bash scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run

cmake --preset dev >/dev/null
cmake --build --preset dev -j"$(nproc)"
program=$PWD/build/Tarvex-RPG-Cache-Cleaner

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$program"
fi

source tests/e2e/play.sh
shot=$PWD/build/screenshot.png
title="^Tarvex RPG - Cache Cleaner$"

# screenshot: in the Xvfb session, the program started, its window's picture
# taken once it has painted and logged its start, and the window closed.
screenshot() {
  # The desktop's DPI reaches programs as Xft.dpi.
  printf "Xft.dpi:\t%s\n" "$DPI" | xrdb -nocpp -load - || return 1
  "$program" &
  local pid=$! win status=0
  win=$(window_of $pid "$title")
  if [[ -n "$win" ]] && first_paint "$win" "$shot"; then
    sleep 1  # the preview's lines in the log
    import -window "$win" "$shot" || status=1
    escape "$win" $pid "$title" || status=1
  else
    echo "The window did not appear, or stayed black." >&2
    status=1
  fi
  ((status == 0)) || kill $pid 2>/dev/null || true
  wait $pid || status=1
  return $status
}

echo "No display here: starting the program under Xvfb and saving a screenshot of its window."
DPI=${DPI:-96}
XVFB_SCREEN=${SCREEN:-1920x1080} in_xvfb "$DPI" screenshot
echo "Screenshot of the window: $shot"
