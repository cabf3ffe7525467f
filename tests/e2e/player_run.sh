#!/usr/bin/env bash
# The program as a player uses it, under Xvfb: it finds the FiveM folder in
# LOCALAPPDATA, the action button is pressed with a real click, the report is
# copied with the copy button and read back from the real clipboard, and
# Escape closes the window. Only the three cache folders may be gone.
# Usage: player_run.sh PROGRAM
set -euo pipefail
source "$(dirname "$0")/play.sh"
program=$(realpath "$1")
VERSION=$(build_version "$program")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

DATA="$WORK/local/FiveM/FiveM.app/data"
make_fivem_data "$DATA"
mkdir -p "$WORK/appdata"

export LOCALAPPDATA="$WORK/local" APPDATA="$WORK/appdata" HOME="$WORK"
play_program "$program"

report="$WORK/report.txt"
check_report "$DATA"
check 'grep -qxF -- "----------------------------------------------" "$report"' "the separator line"
check 'grep -q "START CURATARE" "$report"' "the run's opening in the report"
check_cleaned "$DATA"
checks_passed || exit 1
echo "player run: 1 passed, 0 failed"
