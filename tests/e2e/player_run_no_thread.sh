#!/usr/bin/env bash
# The program under a limit on the user's processes, under Xvfb: once its
# window is up, its RLIMIT_NPROC is lowered below what the user runs, so the
# run's thread cannot start. The press must be refused in the log, with
# nothing deleted, and the program must stay up. With the limit lifted again
# the button runs the cleaning as usual, and Escape closes the window.
# Root passes any process limit: then the program runs as nobody, and its
# limit is changed as nobody too (changing another user's needs
# CAP_SYS_RESOURCE, which root may lack in a container).
# Exits 77 (skipped) when it cannot run as another user where it must.
# Usage: player_run_no_thread.sh PROGRAM
set -euo pipefail
source "$(dirname "$0")/play.sh"
player_fixture "$1"
run_as=()
if [ "$(id -u)" = 0 ]; then
  if ! id nobody >/dev/null 2>&1; then echo "skipped: no user nobody"; exit 77; fi
  chmod 755 "$WORK"
  # The player's ~/.cache, where the run's shared lock lies, is nobody's: the
  # accessibility bus, started as root with this HOME, would make it root's.
  mkdir "$WORK/.cache"
  chown -R nobody: "$WORK"
  run_as=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
fi

on_window() {
  local limit _
  limit=$("${run_as[@]}" prlimit --pid "$pid" --nproc --output SOFT --noheadings | tr -d ' ')
  "${run_as[@]}" prlimit --pid "$pid" --nproc=1: || fail "the program's process limit could not be lowered"
  at "${ACTION_BUTTON[@]}"
  for _ in $(seq 1 10); do
    sleep 0.5
    at "${COPY_BUTTON[@]}"
    sleep 0.3
    timeout 5 xclip -selection clipboard -t UTF8_STRING -o 2>/dev/null | tr -d "\r" >"$WORK/refused.txt" || true
    grep -q "Curatarea nu a pornit" "$WORK/refused.txt" && break
  done
  kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$WORK/output")"
  [ -e "$DATA/cache" ] && [ -e "$DATA/server-cache" ] || fail "a cache folder went while no run could start"
  "${run_as[@]}" prlimit --pid "$pid" --nproc="$limit": || fail "the program's process limit could not be lifted"
}

export LOCALAPPDATA="$WORK/local" APPDATA="$WORK/appdata" HOME="$WORK"
HOOKS="$(declare -p run_as; declare -f on_window)" play_program "${run_as[@]}" "$program"

report="$WORK/report.txt"
refusal="Nu pot porni curatarea: sistemul nu mai permite programului un fir de executie nou."
check 'grep -qF "$refusal" "$WORK/refused.txt"' "the refusal in the log while no thread could start"
check '! grep -q "START CURATARE" "$WORK/refused.txt"' "no run started under the limit"
check 'grep -qF "$refusal" "$report"' "the refusal kept in the log"
check_report "$DATA"
check_cleaned "$DATA"
checks_passed || exit 1
echo "player run without a thread for the run: 1 passed, 0 failed"
