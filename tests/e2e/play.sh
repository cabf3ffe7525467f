# What the player runs share; sourced, not run.

# Starts the program under Xvfb at scale 1.0 and plays it as a player would:
# waits for its window, clicks the action button, waits until the folder
# `gone` has been deleted, copies the report with the copy button into
# $WORK/report.txt, keeps a picture of the window in $WORK/after.png, and
# closes it with Escape, which must end the program with status 0. Uses
# $PROGRAM and $WORK; the program is killed if any step fails.
play_linux_program() {
  GONE=$1 xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" bash -euo pipefail -c '
    "$PROGRAM" 2>"$WORK/stderr" & pid=$!
    trap "kill -KILL $pid 2>/dev/null || true" EXIT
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
    for _ in $(seq 1 200); do [ ! -e "$GONE" ] && break; sleep 0.1; done
    sleep 0.5
    xdotool mousemove $((X + 719)) $((Y + 501)) click 1
    sleep 0.5
    xclip -selection clipboard -o >"$WORK/report.txt"
    import -window "$win" "$WORK/after.png" 2>/dev/null || true
    xdotool windowfocus --sync "$win" key Escape
    for _ in $(seq 1 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    if kill -0 $pid 2>/dev/null; then echo "Escape did not close the window"; exit 1; fi
    status=0
    wait $pid || status=$?
    if [ "$status" -ne 0 ]; then echo "the program exited with $status"; cat "$WORK/stderr"; exit 1; fi
  '
}

# check CONDITION WHAT: evaluates CONDITION; when it fails, says WHAT
# (after $CHECK_CONTEXT, if set) and sets fail=1.
fail=0
check() { if ! eval "$1"; then echo "FAILED${CHECK_CONTEXT:+ $CHECK_CONTEXT}: $2"; fail=1; fi; }

# check_cleaned DATA KEPT...: the three cache folders of DATA are gone and
# every file KEPT (relative to DATA) is still there.
check_cleaned() {
  local data=$1 gone kept
  shift
  for gone in cache server-cache server-cache-priv; do
    check '[ ! -e "$data/$gone" ]' "$gone is gone"
  done
  for kept in "$@"; do
    check '[ -f "$data/$kept" ]' "$kept is still there"
  done
}
