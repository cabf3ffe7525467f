#!/usr/bin/env bash
# The Windows executable under Wine against a file system that stopped
# answering (tests/stuck_fs.cpp, a FUSE file system), under Xvfb. Under the
# Linux engine every look at the Unix side is the kernel's own call, made by
# the thread that looks, so a mount that does not answer holds that thread
# alone, never the prefix's wine server, which an open through Wine would
# hold, and with it every thread of the prefix. Played three times in one
# prefix, each time with the mount in another place:
# 1. The saved folder lies on it, where every name is found and nothing
#    opens (--stat-only). The window shows, and its start is timed; it names
#    the folder found and, while the preview waits on it, goes on answering:
#    its log is copied again after a while. Escape closes the window; the
#    thread that opened the saved folder stays in the kernel until the file
#    system goes, and then the process ends. ("Schimba" is left out here:
#    Windows' chooser would open at that folder, and Wine's shell reads it
#    through the server.)
# 2. A Steam library that Steam's list names lies on it (--stat-only): the
#    prefix search waits there. "Schimba" opens the chooser and the folder
#    typed there is measured; Escape then ends the program as in the first.
# 3. It lies elsewhere on the machine, away from FiveM, and answers nothing
#    at all (--dead), as a switched-off NAS: the folder found under
#    %LOCALAPPDATA% is measured, a run cleans it, Escape ends the program.
#    Played again with the Windows engine kept (TARVEX_WINDOWS_ENGINE=1, as
#    under a Wine that answers the kernel's calls itself), whose walks ask
#    Wine about the mount points below the cache alone.
# Everything runs in a mount namespace of its own, which the kernel removes
# with its last process, so nothing stays mounted on the machine whatever
# happens; Wine 10's root sees the mount through the host's /tmp. The run
# sees only its own processes (a process namespace of its own, where it can
# make one), so it stops no FiveM of anyone else's. Exits 77
# (skipped) where no such namespace or no FUSE can be had.
# Usage: player_run_exe_stuck_fs.sh [--wine10] PROGRAM.exe STUCK_FS
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/play.sh"

if [[ "${1:-}" != --session ]]; then
  [ -c /dev/fuse ] || { echo "skipped: no /dev/fuse"; exit 77; }
  source "$(dirname "$0")/stand_ins.sh"
  own_processes_only "$0" "$@"
  own_mount_namespace "$0" "$@"
fi

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-prefix.sh"

# ---- The session, inside Xvfb: session SCENARIO, the rest in the environment.
if [[ "${1:-}" == --session ]]; then
  scenario=$2
  fail() { echo "FAILED ($scenario): $*" >&2; exit 1; }
  DPI=96
  # choose FOLDER: "Schimba", then FOLDER (the one above a data folder, in
  # Windows form) typed into the chooser; Return either takes it or opens it,
  # and a second Return takes the open one.
  choose() {
    at "${CHANGE_BUTTON[@]}"
    local chooser
    # Wine 8 names its folder chooser "Select Folder", whatever title the program gives it.
    chooser=$(find_window "^(Alege folderul FiveM.app.data|Select Folder)$") && [ -n "$chooser" ] ||
      fail "\"Schimba\" opened no chooser while the file system hangs"
    sleep 1
    timeout 10 xdotool windowfocus --sync "$chooser" || true
    xdotool type --delay 5 "$1"
    for _ in 1 2; do
      xdotool key Return
      for _ in $(seq 1 30); do
        xdotool search --onlyvisible --name "^(Alege folderul FiveM.app.data|Select Folder)$" >/dev/null 2>&1 ||
          return 0
        sleep 0.1
      done
    done
    fail "the chooser did not close"
  }
  # report_holds TEXT: copies the report until it holds TEXT, for up to 30 s.
  report_holds() {
    for _ in $(seq 1 60); do
      copy_report
      grep -qF "$1" "$WORK/report.txt" 2>/dev/null && return 0
      sleep 0.5
    done
    return 1
  }

  title="^Tarvex RPG - Cache Cleaner$"
  started=$(date +%s%N)
  env WINEDEBUG=-all HOME="$UNIX_HOME" ${ENGINE:+TARVEX_WINDOWS_ENGINE=1} wine "$EXE" >"$WORK/output" 2>&1 &
  pid=$!
  trap "kill -KILL $pid 2>/dev/null || true" EXIT
  win=$(find_window "$title") && [ -n "$win" ] || fail "the window did not appear"
  echo "the window showed $((($(date +%s%N) - started) / 1000000)) ms after the start"
  first_paint "$win" "$WORK/$scenario.png" || fail "the window was never drawn"
  eval "$(xdotool getwindowgeometry --shell "$win")"

  if [ "$scenario" = elsewhere ]; then
    report_holds "server-cache-priv" || fail "the folder found got no size preview"
    press_action_button
    report_holds "GATA!" || fail "the run did not end"
    escape "$win" $pid "$title" || fail "Escape did not close the window"
    for _ in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    kill -0 $pid 2>/dev/null && fail "the window closed, but the program was still running 30 s later"
    exit 0
  fi

  if [ "$scenario" = saved ]; then
    report_holds "(salvata anterior)" || fail "the saved folder was not named as found"
    sleep 2
    rm -f "$WORK/report.txt"
    report_holds "(salvata anterior)" || fail "the window stopped answering while the preview waited"
  else
    choose "$OTHER_WIN"
    report_holds "server-cache-priv" || fail "the folder chosen got no size preview"
  fi
  escape "$win" $pid "$title" || fail "Escape did not close the window"
  # Its thread that looks waits in the kernel until the file system goes.
  kill -KILL "$STUCK_FS_PID"
  for _ in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && fail "the program had not ended 30 s after its file system went"
  exit 0
fi

# ---- The runs.
wine=8
if [[ "$1" == --wine10 ]]; then
  wine=10
  shift
fi
exe_fixture "$1"
stuck_fs=$(realpath "$2")

mounted=()
# mount_stuck FOLDER OPTION: the stuck file system on FOLDER, until unmount_stuck.
mount_stuck() {
  mkdir -p "$1"
  "$stuck_fs" "$1" "$2" >"$WORK/stuck_fs.out" &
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
  kill -KILL "${STUCK_FS_PID:-0}" 2>/dev/null || true
  local folder
  for folder in "${mounted[@]}"; do umount -l "$folder" 2>/dev/null || true; done
  mounted=()
}
trap 'unmount_stuck; wine_prefix_remove; rm -rf "$WORK"' EXIT

started=$SECONDS
[[ $wine == 10 ]] && wine_use_10
wine_prefix_make_for_player "$WORK/prefix"
echo "Wine $wine prefix ready in $((SECONDS - started)) s ($(wine --version 2>/dev/null))"
user=$(id -un)
appdata="$WINEPREFIX/drive_c/users/$user/AppData"
OTHER="$WORK/other/FiveM.app/data"
make_fivem_data "$OTHER"
OTHER_WIN="Z:${OTHER//\//\\}"
report="$WORK/report.txt"

# session SCENARIO SETUP...: one session under Xvfb, in this namespace, with
# the Unix home $WORK/home, after the command SETUP; with ENGINE=windows, the
# Windows engine kept.
session() {
  rm -rf "$WORK/home" "$appdata/Roaming/TarvexRPG" "$appdata/Local/FiveM"
  mkdir -p "$WORK/home"
  "${@:2}"
  wineserver -w
  EXE=$exe WORK=$WORK OTHER_WIN="${OTHER_WIN%\\data}" UNIX_HOME="$WORK/home" STUCK_FS_PID=$STUCK_FS_PID ENGINE=${ENGINE:-} \
    in_xvfb 96 timeout -k 5 150 bash -euo pipefail "$0" --session "$1"
}

# The setting names a data folder on the stuck file system, by drive Z:.
saved_there() {
  mkdir -p "$appdata/Roaming/TarvexRPG"
  local stuck="Z:${WORK//\//\\}\\mnt\\FiveM.app\\data"
  printf '{"data_path": "%s"}\n' "${stuck//\\/\\\\}" >"$appdata/Roaming/TarvexRPG/cache_cleaner.json"
}
# Steam's list names a library on the stuck file system.
library_there() {
  mkdir -p "$WORK/home/.local/share/Steam/steamapps"
  printf '"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"%s"\n\t}\n}\n' "$WORK/mnt" \
    >"$WORK/home/.local/share/Steam/steamapps/libraryfolders.vdf"
}
# FiveM's data folder under the prefix's %LOCALAPPDATA%, where the program finds it first.
fivem_here() { make_fivem_data "$appdata/Local/FiveM/FiveM.app/data"; }

CHECK_CONTEXT="with the saved folder on a file system that stopped answering"
mount_stuck "$WORK/mnt" --stat-only
session saved saved_there || fail=1
unmount_stuck
check 'grep -qF "Folder FiveM detectat (salvata anterior):" "$report"' "the saved folder named as found"
check '! grep -q "  • cache " "$report"' "no size of the folder that does not answer"
checks_passed || exit 1

CHECK_CONTEXT="with a Steam library on a file system that stopped answering"
mount_stuck "$WORK/mnt" --stat-only
session library library_there || fail=1
unmount_stuck
check 'grep -qF "Folder setat manual:" "$report"' "the folder chosen, while the prefix search waited"
check 'grep -qxF "Cale FiveM: $OTHER_WIN" "$report"' "the folder chosen in the report"
check 'grep -q "  • cache  *293.0 KB" "$report"' "the chosen folder's preview"
checks_passed || exit 1

for ENGINE in "" windows; do
  CHECK_CONTEXT="with a file system that stopped answering elsewhere on the machine${ENGINE:+, the Windows engine kept}"
  mount_stuck "$WORK/elsewhere" --dead
  session elsewhere fivem_here || fail=1
  unmount_stuck
  check_report "C:\\users\\$user\\AppData\\Local\\FiveM\\FiveM.app\\data"
  check_cleaned "$appdata/Local/FiveM/FiveM.app/data"
  checks_passed || exit 1
done

echo "player run of the executable with a file system that stopped answering under Wine $wine: 4 passed, 0 failed ($((SECONDS - started)) s)"
