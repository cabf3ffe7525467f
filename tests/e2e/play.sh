# What the player runs share; sourced, not run.
E2E=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The files that make_fivem_data puts beside the three cache folders, which a
# run must leave where they are (relative to the data folder).
kept_files=(citizen/keep.txt nui-storage/keep.txt CitizenFX.ini)

# own_mount_namespace SCRIPT ARGS...: runs the calling script again in a
# mount namespace of its own, which the kernel removes with its last process,
# so nothing it mounts stays on the machine whatever happens to the run;
# exits 77 (skipped) where none can be made.
own_mount_namespace() {
  [[ "${TARVEX_STUCK_FS_NAMESPACE:-}" == 1 ]] && return 0
  unshare --mount --propagation private true 2>/dev/null || { echo "skipped: no mount namespace"; exit 77; }
  TARVEX_STUCK_FS_NAMESPACE=1 exec unshare --mount --propagation private bash "$@"
}

# make_fivem_data DATA: a FiveM data folder with its three cache folders
# (300000 bytes in cache, 2048 in server-cache, server-cache-priv empty) and
# the kept files beside them.
make_fivem_data() {
  mkdir -p "$1"/{cache/db,server-cache/res,server-cache-priv,citizen,nui-storage}
  head -c 300000 /dev/urandom >"$1/cache/db/blob"
  head -c 2048 /dev/urandom >"$1/server-cache/res/a.rpf"
  local kept
  for kept in "${kept_files[@]}"; do echo keep >"$1/$kept"; done
}

# Where the runs click and look, in the window at scale 1.0 (drive.sh's `at`
# scales them with the DPI), and the window's size at each DPI they play at.
# They follow from the geometry that tests/test_main_window.cpp asserts: the
# window's size at each scale (Center.WhereTheWindowGoes), its regions and the
# buttons' sizes (Window.RegionsAndTheirSizes). When the layout changes,
# these change with it.
ACTION_BUTTON=(410 410)  # the middle of "CURATA CACHE-UL" (300 x 46, centred)
COPY_BUTTON=(719 501)    # the middle of "Copiaza jurnalul", above the log's right end
CHANGE_BUTTON=(738 346)  # the middle of "Schimba", right of the data folder's path
declare -A WINDOW_SIZE=([96]=820x700 [120]=1025x875)

# What a run sets before it plays and checks:
#   WORK   the run's folder: the program's output goes to $WORK/output, the
#          report copied from the window to $WORK/report.txt
#   DATA   the data folder whose three cache folders the run must delete

# in_xvfb DPI COMMAND...: runs COMMAND with DISPLAY set to a new Xvfb screen of
# 1920 x 1080 (or XVFB_SCREEN) at DPI, and returns its status once that server
# has ended too. The server picks a free display number itself (-displayfd).
# xvfb-run would return with its server still shutting down, and a session
# started right after it could take the same number and then lose its display
# to the old server's clean-up: the program failed to connect to it. The
# server does not reset when its last client leaves (-noreset), which would
# drop what xrdb loaded (Xft.dpi) before the program connects.
in_xvfb() {
  local dpi=$1 status=0 display="" xvfb
  shift
  local number; number=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1920x1080}x24" -dpi "$dpi" -noreset -nolisten tcp \
    3>"$number" 2>"$number.log" &
  xvfb=$!
  # The number arrives as one line once the server accepts connections.
  for _ in $(seq 1 100); do
    read -r display <"$number" && break
    kill -0 $xvfb 2>/dev/null || break
    sleep 0.1
  done
  if [[ $display =~ ^[0-9]+$ ]]; then
    DISPLAY=:$display with_accessibility "$@" || status=$?
  else
    echo "Xvfb did not start: $(cat "$number.log")" >&2
    status=1
  fi
  kill $xvfb 2>/dev/null || true
  wait $xvfb 2>/dev/null || true
  rm -f "$number" "$number.log"
  return $status
}

# with_accessibility COMMAND...: runs COMMAND on a D-Bus session bus of its
# own, with the accessibility bus, where the Linux build offers its widgets as
# it would to a screen reader (Qt offers them on request:
# QT_LINUX_ACCESSIBILITY_ALWAYS_ON); action_state reads them there. COMMAND
# runs in this shell, so it may be one of the caller's functions, with the
# caller's variables. The bus and the services it starts (the accessibility
# bus among them) write nowhere: none of their messages reaches COMMAND's
# output. The bus is ended after COMMAND; the services it started end with it.
# Without D-Bus on the machine (the run command installs only what showing
# the window needs), COMMAND runs without the bus, and action_state answers
# nothing.
with_accessibility() {
  local bus address pid status=0
  if ! command -v dbus-daemon >/dev/null; then
    "$@"
    return
  fi
  bus=$(dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 3>&1 4>&1 </dev/null >/dev/null 2>&1) ||
    { echo "with_accessibility: no D-Bus session bus could be started" >&2; return 1; }
  # Its address and its process id, one line each.
  address=$(grep -v '^[0-9]*$' <<<"$bus") pid=$(grep -x '[0-9][0-9]*' <<<"$bus")
  # Starts the accessibility bus, and waits for it.
  DBUS_SESSION_BUS_ADDRESS=$address dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress >/dev/null 2>&1 || true
  DBUS_SESSION_BUS_ADDRESS=$address QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$@" || status=$?
  kill "$pid" 2>/dev/null || true
  return $status
}

# window_of PID TITLE: the first visible window of that title, waited for up
# to 20 s; nothing when none shows by then or process PID ends meanwhile.
window_of() {
  local w=""
  for _ in $(seq 1 200); do
    w=$(xdotool search --onlyvisible --name "$2" 2>/dev/null | head -n 1) && [ -n "$w" ] && break
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  echo "$w"
}

# first_paint WIN PICTURE: waits up to 15 s for window WIN's first paint (it
# maps before that, black), keeping the last picture of it in PICTURE; fails
# when it stays black.
first_paint() {
  for _ in $(seq 1 30); do
    sleep 0.5
    import -window "$1" "$2" 2>/dev/null || continue
    [ "$(convert "$2" -format "%[fx:mean>0.02]" info:)" = 1 ] && return 0
  done
  return 1
}

# ---- Helpers for a session under Xvfb, where the program runs as $pid with
# its window $win at $X, $Y, at $DPI, and fail says what went wrong.

# find_window NAME: the first visible window of that title, waited for up to
# 20 s; fails should the program end meanwhile.
find_window() {
  local w
  w=$(window_of $pid "$1")
  [ -n "$w" ] || kill -0 $pid 2>/dev/null || fail "the program ended early: $(cat "$WORK/output")"
  echo "$w"
}

# at X Y: a click on a place in the window given at scale 1.0, scaled with the DPI.
at() { xdotool mousemove $((X + $1 * DPI / 96)) $((Y + $2 * DPI / 96)) click 1; }

# keys KEY...: the keys pressed in turn, with the window holding the keyboard focus.
keys() {
  timeout 10 xdotool windowfocus --sync "$win" || true
  local key
  for key in "$@"; do xdotool key "$key"; sleep 0.2; done
}

# read_report: the clipboard's text (the report, once copied) into $WORK/report.txt.
read_report() {
  timeout 5 xclip -selection clipboard -t UTF8_STRING -o 2>/dev/null | tr -d "\r" >"$WORK/report.txt" || true
}

# copy_report: a click on "Copiaza jurnalul", then read_report.
copy_report() {
  at "${COPY_BUTTON[@]}"
  sleep 0.3
  read_report
}

# action_state: "enabled" or "disabled", the action button's state as the
# program tells a screen reader; nothing while it has not told it yet. Only
# the Linux build tells it: Wine has no bridge to the accessibility bus.
action_state() { "$E2E/accessible.py" "$pid" "CURATA CACHE-UL" 2>/dev/null || true; }

# wait_for_action_button [STATE [WHAT]]: waits up to 20 s for the action
# button to be in STATE ("enabled" unless given), then fails, saying WHAT. It
# takes a press once the size preview has its result (at start, or after a
# folder is chosen); until then it is disabled, and a player waits for it.
# Linux build only (action_state).
wait_for_action_button() {
  local state=${1:-enabled}
  for _ in $(seq 1 100); do
    [ "$(action_state)" = "$state" ] && return 0
    sleep 0.2
  done
  fail "${2:-the action button was not $state}"
}

# press_action_button: a click on the action button, as a player clicks
# again when nothing happened: the report tells whether the run started,
# since every run opens with "START CURATARE". A click while the button is
# disabled does nothing, and neither does one while a run is in progress, so
# a click more never starts a second run. Up to about a minute.
press_action_button() {
  local click copy
  for click in $(seq 1 20); do
    at "${ACTION_BUTTON[@]}"
    for copy in 1 2 3 4 5; do
      sleep 0.2
      copy_report
      grep -qF "START CURATARE" "$WORK/report.txt" && return 0
    done
  done
  fail "the action button took no click (clicked $click times)"
}

# escape WIN PID TITLE [LOST]: presses Escape in window WIN until the window
# of TITLE hides or process PID ends, three times at most: a press taken while
# a run was still finishing (the program then asks to wait) or before the
# window became the foreground one is lost, and a player presses again. After
# a press that is lost, runs LOST with its number. Fails when the window is
# still there after the third.
escape() {
  local press
  for press in 1 2 3; do
    timeout 10 xdotool windowfocus --sync "$1" || true
    xdotool key Escape
    for _ in $(seq 1 50); do
      kill -0 "$2" 2>/dev/null || return 0
      xdotool search --onlyvisible --name "$3" >/dev/null 2>&1 || return 0
      sleep 0.1
    done
    if [ -n "${4:-}" ]; then "$4" "$press"; fi
  done
  return 1
}

# play_program COMMAND...: starts the program with COMMAND under Xvfb and plays
# it as a player would (tests/e2e/drive.sh has the steps), within two minutes.
# Besides WORK and DATA, these may be set, on the call or before:
#   DPI    the desktop's DPI (96, scale 1.0, unless set)
#   SHOT   where the picture of the window after the run goes ($WORK/window.png unless set)
#   SUMMARY  the text the log ends the run with ("GATA!" unless set); a run
#          expected to end otherwise takes no wait for the caches to go
#   HOOKS  the text of the caller's on_window (run once the window is drawn,
#          before the action button is clicked) and on_exit (run once the
#          program has exited), for steps of its own: "$(declare -f on_window)"
#   INPUT  "keys" for a player who uses the keyboard alone (Tab, Return), not
#          the mouse
# Fails when a step does; the program is killed then.
play_program() {
  local dpi=${DPI:-96} status=0
  rm -f "$WORK/pid" "$WORK/report.txt"
  WORK=$WORK DATA=$DATA DPI=$dpi SHOT=${SHOT:-$WORK/window.png} SUMMARY=${SUMMARY:-GATA!} HOOKS=${HOOKS:-} \
    INPUT=${INPUT:-mouse} \
    in_xvfb "$dpi" timeout -k 5 120 bash -euo pipefail "$E2E/drive.sh" "$@" || status=$?
  # A session cut short by the time limit may leave the program running.
  if ((status)) && [[ -s "$WORK/pid" ]]; then kill -KILL "$(cat "$WORK/pid")" 2>/dev/null || true; fi
  return $status
}

# check CONDITION WHAT: evaluates CONDITION; when it fails, says WHAT
# (after $CHECK_CONTEXT, if set) and sets fail=1.
fail=0
check() { if ! eval "$1"; then echo "FAILED${CHECK_CONTEXT:+ $CHECK_CONTEXT}: $2"; fail=1; fi; }

# build_version PROGRAM: the APP_VERSION that the build of PROGRAM generated
# (every build puts the program in its top folder).
build_version() {
  local header; header="$(dirname "$1")/engine/generated/version.h"
  sed -n 's/.*APP_VERSION = "\(.*\)";.*/\1/p' "$header" | grep . || { echo "no version in $header" >&2; return 1; }
}

# player_fixture PROGRAM: what a player run of the Linux program starts
# from. Sets program (its full path), VERSION (build_version), WORK (a folder
# removed on exit) and DATA (make_fivem_data's folder, where FiveM keeps it
# under WORK/local, the run's LOCALAPPDATA), and makes WORK/appdata for the
# setting.
player_fixture() {
  program=$(realpath "$1")
  VERSION=$(build_version "$program")
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
  DATA="$WORK/local/FiveM/FiveM.app/data"
  make_fivem_data "$DATA"
  mkdir -p "$WORK/appdata"
}

# exe_fixture EXE: what a player run of the Windows executable starts from.
# Sets exe (its full path), VERSION (build_version), shots (the executable's
# folder, where the screenshots are kept) and WORK (a new folder, which the
# script's own exit trap removes once the Wine prefix in it has ended).
exe_fixture() {
  exe=$(realpath "$1")
  VERSION=$(build_version "$exe")
  shots=$(dirname "$exe")
  WORK=$(mktemp -d)
}

# check_report FOLDER [SUMMARY]: what the report of every run made on
# make_fivem_data's folder says: its title with VERSION (build_version),
# FOLDER as the data folder (as the program shows it), the cache folder's line
# and the summary (that of a run that cleaned everything, unless SUMMARY gives another).
check_report() {
  local folder=$1 summary=${2:-GATA! Cache-ul FiveM a fost curatat.} report=$WORK/report.txt
  check '[ "$(head -n 1 "$report")" = "=== TARVEX RPG CACHE CLEANER v${VERSION:?} ===" ]' "the report's first line"
  check 'grep -qxF "Cale FiveM: $folder" "$report"' "the data folder in the report"
  check 'grep -q "✓ cache — sters (293.0 KB eliberati)" "$report"' "the cache folder's line"
  check 'grep -qF "$summary" "$report"' "the summary"
}

# check_cleaned DATA [STAYING...]: the three cache folders of DATA are gone
# but for those named after it, and the kept files are still there.
check_cleaned() {
  local data=$1 gone kept
  shift
  for gone in cache server-cache server-cache-priv; do
    [[ " $* " == *" $gone "* ]] && continue
    check '[ ! -e "$data/$gone" ]' "$gone is gone"
  done
  for kept in "${kept_files[@]}"; do
    check '[ -f "$data/$kept" ]' "$kept is still there"
  done
}

# tree_print FOLDER: every entry below FOLDER, links as links, with its type,
# mode and size, and every file's digest: two prints differ when anything in
# it has changed.
tree_print() {
  (cd "$1" && find . -printf '%p %y %m %s %l\n' | sort && find . -type f -exec sha256sum {} + | sort)
}

# checks_passed: true when every check passed; otherwise shows the report
# and the program's output.
checks_passed() {
  ((fail == 0)) && return 0
  echo "--- report"; cat "$WORK/report.txt"
  echo "--- output"; cat "$WORK/output"
  return 1
}
