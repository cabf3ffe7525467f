#!/usr/bin/env bash
# The program against a file system that stops answering (tests/stuck_fs.cpp,
# a FUSE file system), under Xvfb: the window must always show, "Schimba"
# must always work, and Escape must always end the program with status 0,
# even while a run waits on it.
#
# 1. The size preview hangs: FiveM's "cache" folder is the stuck file system.
#    The window shows; the action button stays disabled, as no figure can be
#    shown; "Schimba" opens the chooser, another data folder is typed there,
#    and its own preview shows its figure. Escape ends the program at once,
#    with status 0. This file system fails a request once the kernel says the
#    process that asked is being killed, as some do.
# 2. Discovery hangs: the saved folder lies on the stuck file system, which
#    here answers nothing at all, as when its server has gone. The window
#    shows all the same, "Schimba" works as above, and the folder chosen is
#    saved at once. Escape ends the program's own work at once: the window
#    goes and its main thread ends. Its discovery thread stays in the kernel
#    until the file system answers, which no signal can shorten; once the
#    file system goes, the process has ended with status 0.
# 3. A run hangs: the data folder is the stuck file system, which answers
#    until the preview has its figure, and then opens nothing. The action
#    button starts a run, which waits for the data folder's opening. Escape,
#    pressed again and again as a player would, is refused while the run may
#    still be at work; once it has shown no progress for 10 s, the program
#    gives it up and ends with status 0, the run's thread with it (this file
#    system fails the request of a process being killed).
# Nothing is ever deleted: the action button is pressed only in the third,
# whose run never opens the data folder.
#
# Everything runs in a mount namespace of its own, which the kernel removes
# with its last process: nothing stays mounted on the machine, whatever
# happens to the run. Exits 77 (skipped) where no such namespace or no FUSE
# can be had (not root, a container without /dev/fuse).
# Usage: player_run_stuck_fs.sh PROGRAM STUCK_FS
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/play.sh"

if [[ "${1:-}" != --session ]]; then
  [ -c /dev/fuse ] || { echo "skipped: no /dev/fuse"; exit 77; }
  own_mount_namespace "$0" "$@"
fi

# ---- The session, inside Xvfb: session SCENARIO, the rest in the environment.
if [[ "${1:-}" == --session ]]; then
  scenario=$2
  fail() { echo "FAILED ($scenario): $*" >&2; exit 1; }
  DPI=96
  # choose FOLDER: "Schimba", FOLDER typed into the chooser, Return.
  choose() {
    at "${CHANGE_BUTTON[@]}"
    local chooser
    chooser=$(find_window "^Alege folderul FiveM") && [ -n "$chooser" ] ||
      fail "\"Schimba\" opened no chooser while the file system hangs"
    timeout 10 xdotool windowfocus --sync "$chooser" || true
    xdotool key ctrl+a && xdotool type --delay 20 "$1" && xdotool key Return
    for _ in $(seq 1 100); do
      xdotool search --onlyvisible --name "^Alege folderul FiveM" >/dev/null 2>&1 || return 0
      sleep 0.1
    done
    fail "the chooser did not close"
  }

  title="^Tarvex RPG - Cache Cleaner$"
  "$PROGRAM" >"$WORK/output" 2>&1 &
  pid=$!
  trap "kill -KILL $pid 2>/dev/null || true" EXIT
  win=$(find_window "$title") && [ -n "$win" ] || fail "the window did not appear"
  first_paint "$win" "$WORK/$scenario.png" || fail "the window was never drawn"
  eval "$(xdotool getwindowgeometry --shell "$win")"

  if [ "$scenario" = run ]; then
    wait_for_action_button enabled "the preview got no figure while the file system answered"
    kill -USR1 "$STUCK_FS_PID"
    for _ in $(seq 1 100); do grep -qx stuck "$WORK/stuck_fs.out" && break; sleep 0.1; done
    grep -qx stuck "$WORK/stuck_fs.out" || fail "the file system did not stop answering"
    press_action_button
    # Escape once a second, for up to 10 s past the limit: the program must have ended by then.
    presses=0
    while kill -0 $pid 2>/dev/null && ((presses < 20)); do
      timeout 5 xdotool windowfocus --sync "$win" 2>/dev/null || true
      xdotool key Escape
      presses=$((presses + 1))
      sleep 1
    done
    kill -0 $pid 2>/dev/null && fail "the program was still running 20 s after its run stopped advancing"
    ((presses > 1)) || fail "the first Escape, as the run began, ended the program"
    echo "the run given up: the program ended after $presses presses of Escape, one a second"
    status=0
    wait $pid || status=$?
    [ "$status" -eq 0 ] || fail "the program exited with $status: $(cat "$WORK/output")"
    exit 0
  fi

  # No figure can come while the file system hangs: the button waits.
  sleep 1
  wait_for_action_button disabled "the action button took presses without a figure"
  choose "$OTHER"
  wait_for_action_button enabled "the folder chosen got no figure"
  # The report, once it holds the chosen folder's last preview line.
  for _ in $(seq 1 10); do
    copy_report
    grep -qF "server-cache-priv" "$WORK/report.txt" 2>/dev/null && break
    sleep 0.5
  done

  escape "$win" $pid "$title" || fail "Escape did not close the window"
  if [ "$scenario" = preview ]; then
    for _ in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    kill -0 $pid 2>/dev/null && fail "the window closed, but the program was still running 30 s later"
  else
    # The main thread has ended: the process is a zombie that only its thread in the kernel holds.
    for _ in $(seq 1 300); do
      state=$(sed -n 's/^State:\s*\(.\).*/\1/p' /proc/$pid/status 2>/dev/null) || state=""
      [ -z "$state" ] || [ "$state" = Z ] && break
      sleep 0.1
    done
    [ -z "$state" ] || [ "$state" = Z ] || fail "the window closed, but the program was still at work 30 s later"
    kill -KILL "$STUCK_FS_PID"
    for _ in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    kill -0 $pid 2>/dev/null && fail "the program had not ended 30 s after its file system went"
  fi
  status=0
  wait $pid || status=$?
  [ "$status" -eq 0 ] || fail "the program exited with $status: $(cat "$WORK/output")"
  exit 0
fi

# ---- The runs.
player_fixture "$1"
stuck_fs=$(realpath "$2")
OTHER="$WORK/other/FiveM.app/data"
make_fivem_data "$OTHER"
report="$WORK/report.txt"

# mount_stuck FOLDER [OPTION...]: the stuck file system on FOLDER (with
# stuck_fs's options), until unmount_stuck; what it writes goes to
# $WORK/stuck_fs.out. Unmounted before the folder is removed (a dead mount cannot
# be removed through).
mounted=()
mount_stuck() {
  "$stuck_fs" "$@" >"$WORK/stuck_fs.out" &
  STUCK_FS_PID=$!
  mounted+=("$1")
  for _ in $(seq 1 100); do
    grep -qF " $1 " /proc/self/mountinfo && return 0
    kill -0 $STUCK_FS_PID 2>/dev/null || break
    sleep 0.05
  done
  echo "the stuck file system could not be mounted on $1" >&2
  exit 1
}
unmount_stuck() {
  kill -KILL "$STUCK_FS_PID" 2>/dev/null || true
  local folder
  for folder in "${mounted[@]}"; do umount -l "$folder" 2>/dev/null || true; done
}
trap 'unmount_stuck; rm -rf "$WORK"' EXIT
# session SCENARIO: one session under Xvfb, in this namespace.
session() {
  PROGRAM=$program WORK=$WORK OTHER=$OTHER STUCK_FS_PID=$STUCK_FS_PID in_xvfb 96 \
    timeout -k 5 120 bash -euo pipefail "$0" --session "$1"
}

CHECK_CONTEXT="with the preview stuck"
mount_stuck "$DATA/cache" --interruptible
LOCALAPPDATA="$WORK/local" APPDATA="$WORK/appdata" HOME="$WORK" session preview || fail=1
unmount_stuck
# The folder found, then at once the folder chosen: no line of the stuck cache.
check 'grep -A 2 -F "Folder FiveM detectat (%LOCALAPPDATA%):" "$report" | tail -n 1 | grep -qF "Folder setat manual:"' \
  "the folder found, and no line of its stuck cache"
check 'grep -qxF "Cale FiveM: $OTHER" "$report"' "the folder chosen"
check 'grep -q "  • cache  *293.0 KB" "$report"' "the chosen folder's preview"
checks_passed || exit 1

CHECK_CONTEXT="with discovery stuck"
mkdir -p "$WORK/mnt" "$WORK/appdata2/TarvexRPG"
mount_stuck "$WORK/mnt"
printf '{"data_path": "%s"}' "$WORK/mnt/FiveM.app/data" >"$WORK/appdata2/TarvexRPG/cache_cleaner.json"
LOCALAPPDATA="$WORK/local" APPDATA="$WORK/appdata2" HOME="$WORK" session discovery || fail=1
unmount_stuck
# The two start-up lines, then the folder chosen: discovery never answered.
check 'sed -n 7p "$report" | grep -qF "] Tarvex RPG Cache Cleaner v"' "the version line"
check 'sed -n 8p "$report" | grep -qF "] Windows: "' "the system line"
check 'sed -n 9p "$report" | grep -qF "] Folder setat manual:"' "the folder chosen next"
check 'grep -qxF "Cale FiveM: $OTHER" "$report"' "the folder chosen"
check 'grep -qF "$OTHER" "$WORK/appdata2/TarvexRPG/cache_cleaner.json"' "the choice saved"
checks_passed || exit 1

CHECK_CONTEXT="with the run stuck"
mkdir -p "$WORK/local3/FiveM/FiveM.app/data" "$WORK/appdata3"
mount_stuck "$WORK/local3/FiveM/FiveM.app/data" --interruptible --until-told
LOCALAPPDATA="$WORK/local3" APPDATA="$WORK/appdata3" HOME="$WORK" session run || fail=1
unmount_stuck
# The preview read the file system while it answered, and the run began.
check 'grep -q "  • cache  *293.0 KB" "$report"' "the preview, read while the file system answered"
check 'grep -qF "START CURATARE" "$report"' "the run's opening"
checks_passed || exit 1
echo "player run against a stuck file system: 3 passed, 0 failed"
