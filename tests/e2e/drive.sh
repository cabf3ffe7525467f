# Plays the program as a player would, inside the Xvfb session that
# play_program (play.sh) opens; run by it, not by hand. The arguments start
# the program. What play.sh describes comes in through the environment: WORK,
# DATA, DPI, SHOT, SUMMARY, and HOOKS, the text of the caller's functions
# on_window and on_exit where it defines them, and INPUT.
#
# The steps: wait for the window and its first paint; on_window; wait until
# the action button takes a press, then click it; wait until the three cache
# folders are gone (unless the run is to end with another SUMMARY than
# "GATA!"); copy the report until its summary is there; keep a picture of the
# window; close it with Escape, which must end the program with status 0;
# on_exit. With INPUT=keys no button is clicked: Return presses the action
# button, which has the focus from the start (or is given it by on_window),
# and Tab then Return the copy button.

source "$(dirname "${BASH_SOURCE[0]}")/play.sh"

# At hand for the hooks: play.sh's helpers and the places to click, $pid,
# $win and the window's geometry ($X, $Y, $WIDTH, $HEIGHT).
fail() { echo "FAILED at $DPI DPI: $*" >&2; exit 1; }

eval "${HOOKS:-}"
title="^Tarvex RPG - Cache Cleaner$"

"$@" >"$WORK/output" 2>&1 &
pid=$!
echo $pid >"$WORK/pid"
trap "kill -KILL $pid 2>/dev/null || true" EXIT

win=$(find_window "$title") && [ -n "$win" ] || fail "the window did not appear"
first_paint "$win" "$SHOT" || true
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$win")"
if declare -F on_window >/dev/null; then on_window; fi

if [ "$INPUT" = keys ]; then
  wait_for_action_button
  keys Return
else
  press_action_button
fi
copies=10
if [ "$SUMMARY" = "GATA!" ]; then
  for _ in $(seq 1 200); do
    [ ! -e "$DATA/cache" ] && [ ! -e "$DATA/server-cache" ] && [ ! -e "$DATA/server-cache-priv" ] && break
    sleep 0.1
  done
else
  copies=30  # no folder goes to wait for: the copies wait instead
fi
# The log reaches its summary a moment after the last folder goes: copy until it is there.
[ "$INPUT" = keys ] && keys Tab  # from the action button to "Copiaza jurnalul"
for _ in $(seq 1 $copies); do
  sleep 0.5
  if [ "$INPUT" = keys ]; then
    keys Return
    sleep 0.3
    read_report
  else
    copy_report
  fi
  grep -qF "$SUMMARY" "$WORK/report.txt" && break
done
import -window "$win" "$SHOT" 2>/dev/null || true

# Escape hides the window at once; the process may take a while longer to
# end on a busy machine. Before pressing again, a picture of the whole
# screen: a dialog of Wine's (a crash report) may be what holds the window.
escape_lost() {
  import -window root "${SHOT%.png}-escape-$1.png" 2>/dev/null || true
  echo "at $DPI DPI, Escape press $1 left the window open (picture of the screen: ${SHOT%.png}-escape-$1.png)" >&2
}
escape "$win" $pid "$title" escape_lost ||
  fail "Escape did not close the window; the program's output: $(cat "$WORK/output")"
for _ in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && fail "the window closed, but the program was still running 30 s later"
status=0
wait $pid || status=$?
[ "$status" -eq 0 ] || fail "the program exited with $status: $(cat "$WORK/output")"
if declare -F on_exit >/dev/null; then on_exit; fi
