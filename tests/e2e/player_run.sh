#!/usr/bin/env bash
# The program as a player uses it, under Xvfb: it finds the FiveM folder in
# LOCALAPPDATA, the action button is pressed with a real click, the report is
# copied with the copy button and read back from the real clipboard, and
# Escape closes the window. Only the three cache folders may be gone. Then
# the same with the keyboard alone, on a machine where the program finds no
# FiveM folder by itself: the folder is chosen with "Schimba" and typed into
# the folder chooser, and Tab and Return do the rest.
# Usage: player_run.sh PROGRAM
set -euo pipefail
source "$(dirname "$0")/play.sh"
player_fixture "$1"

export LOCALAPPDATA="$WORK/local" APPDATA="$WORK/appdata" HOME="$WORK"
play_program "$program"

report="$WORK/report.txt"
check_report "$DATA"
check 'grep -qxF -- "----------------------------------------------" "$report"' "the separator line"
check 'grep -q "START CURATARE" "$report"' "the run's opening in the report"
check_cleaned "$DATA"
checks_passed || exit 1

# "Schimba" has the focus at start, the action button being disabled: Return
# opens the chooser; the folder is typed there; once the size preview has
# enabled the action button, Tab leads on to it (Tab passes over a disabled
# button), and drive.sh presses it with Return.
on_window() {
  keys Return
  local chooser
  chooser=$(find_window "^Alege folderul FiveM") && [ -n "$chooser" ] || fail "the folder chooser did not open"
  timeout 10 xdotool windowfocus --sync "$chooser" || true
  xdotool key ctrl+a && xdotool type --delay 20 "$DATA" && xdotool key Return
  for _ in $(seq 1 100); do
    xdotool search --onlyvisible --name "^Alege folderul FiveM" >/dev/null 2>&1 || break
    sleep 0.1
  done
  wait_for_action_button
  keys Tab
}
DATA="$WORK/chosen/FiveM.app/data"
make_fivem_data "$DATA"
mkdir -p "$WORK/empty-local" "$WORK/empty-appdata" "$WORK/empty-home"
CHECK_CONTEXT="with the keyboard alone"
LOCALAPPDATA="$WORK/empty-local" APPDATA="$WORK/empty-appdata" HOME="$WORK/empty-home" WINEPREFIX="" \
  INPUT=keys HOOKS="$(declare -f on_window)" SHOT="$WORK/keys.png" play_program "$program"
check_report "$DATA"
check 'grep -q "Folder setat manual:" "$report"' "the folder chosen by hand"
check_cleaned "$DATA"
checks_passed || exit 1
echo "player run: 2 passed, 0 failed"
