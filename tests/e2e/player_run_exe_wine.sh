#!/usr/bin/env bash
# The Windows executable as a player uses it, under Wine and Xvfb, in a Wine
# prefix made for this run that reports Windows 10, with Lato and DejaVu Sans
# Mono standing in for Segoe UI and Consolas. FiveM's data folder lies under
# the prefix's %LOCALAPPDATA%. The run is played twice, at 96 and at 120 DPI:
# the window must appear by its title, undecorated, at its size for the DPI;
# the first time the folder is also chosen by hand through the folder chooser,
# and the setting must land in the prefix's %APPDATA%. Then the action button
# is clicked, the report is copied with the copy button and read back from the
# X clipboard, and Escape closes the program, which must exit with status 0
# and leave no process behind. Screenshots of the window at both DPIs are kept
# beside the executable.
# At 96 DPI FiveM runs: stand-ins for its processes (tests/e2e/stand_ins.sh)
# drawn as FiveM's tree (FiveM.exe; its game process with two browser
# helpers; a third helper), and NotFiveM.exe, whose name only contains
# "FiveM". Wine 8's tasklist prints nothing and its taskkill refuses /T: the
# program must still name the three images as running, then as stopped, and
# leave none of them, nor touch NotFiveM.exe. At 120 DPI nothing of FiveM's
# runs. The run sees only its own processes (a process namespace of its own,
# where it can make one); every stand-in is ended by its process id.
# Both times the program does its Unix-side work with its Linux engine, as on
# a player's Linux machine: links in a cache go as links, and the run lock
# shared with the Linux build is taken in the Unix home and removed as it is
# let go. A third run, at 120 DPI, keeps the Windows engine
# (TARVEX_WINDOWS_ENGINE=1), as a Wine that traps the kernel's calls would:
# there no link can go without its target, so they stay, named, and the run
# ends partial; its shared lock stays in the home, empty.
# Usage: player_run_exe_wine.sh PROGRAM.exe STAND_IN.exe
set -euo pipefail
source "$(dirname "$0")/stand_ins.sh"
own_processes_only "$0" "$@"
source "$(dirname "$0")/play.sh"
source "$(dirname "$0")/../../scripts/wine-prefix.sh"
exe_fixture "$1"
stand_in=$(realpath "$2")

# Whatever happens, the stand-ins and the prefix's Wine processes end with the run.
trap 'if [[ -n "${WINEPREFIX:-}" ]]; then end_stand_ins; fi; wine_prefix_remove; rm -rf "$WORK"' EXIT

started=$SECONDS
wine_prefix_make_for_player "$WORK/prefix"
echo "Wine prefix ready in $((SECONDS - started)) s"

user=$(id -un)
DATA="$WINEPREFIX/drive_c/users/$user/AppData/Local/FiveM/FiveM.app/data"
export DATA_WIN="C:\\users\\$user\\AppData\\Local\\FiveM\\FiveM.app\\data"
export SETTING="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/TarvexRPG/cache_cleaner.json"
stand_ins_install "$stand_in"

# Run in the played session, once the window is drawn: its size, then, when
# $CHOOSE is yes, the folder chosen by hand.
on_window() {
  # The program draws its own frame: the X window is exactly the window, nothing around it.
  [ "${WIDTH}x${HEIGHT}" = "$SIZE" ] || fail "the window is ${WIDTH}x${HEIGHT}, not $SIZE"
  [ "$CHOOSE" = yes ] || return 0
  at "${CHANGE_BUTTON[@]}"
  # Wine 8 names its folder chooser "Select Folder", whatever title the program gives it.
  chooser=$(find_window "^(Alege folderul FiveM.app.data|Select Folder)$") && [ -n "$chooser" ] || fail "the folder chooser did not appear"
  sleep 1
  # The typed folder is the one above the data folder: the program finds data inside it.
  timeout 10 xdotool windowfocus --sync "$chooser"
  xdotool type --delay 5 "${DATA_WIN%\\data}"
  # Return either takes the typed folder or opens it; a second Return then takes the open one.
  for _ in 1 2; do
    xdotool key Return
    for _ in $(seq 1 30); do [ -e "$SETTING" ] && break; sleep 0.1; done
    [ -e "$SETTING" ] && break
  done
  [ -e "$SETTING" ] || fail "no setting file after the folder was chosen"
}

# Run in the played session, once the program has exited: no process of the
# program may be left in this prefix.
on_exit() {
  for p in /proc/[0-9]*; do
    if head -z -n 1 "$p/cmdline" 2>/dev/null | grep -qa "Tarvex-RPG-Cache-Cleaner\.exe" &&
       grep -qaF "WINEPREFIX=$WINEPREFIX" "$p/environ" 2>/dev/null; then
      fail "a process is left behind: $(tr "\0" " " <"$p/cmdline")"
    fi
  done
}

# One player run at the DPI given: DPI SHOT CHOOSE(yes|no) LINKS(yes|no) FIVEM(yes|no) ENGINE(linux|windows).
play() {
  local dpi=$1 size=${WINDOW_SIZE[$1]} shot=$2 choose=$3 links=$4 fivem=$5 engine=$6 summary="GATA!" canary=""
  local kept=no
  [[ "$links" == yes && "$engine" == windows ]] && kept=yes
  rm -rf "$DATA" "$SETTING" "$WORK/outside"
  make_fivem_data "$DATA"
  # Without write permission Wine gives the file the read-only attribute.
  mkdir "$DATA/server-cache-priv/x"
  head -c 1024 /dev/urandom >"$DATA/server-cache-priv/x/locked.bin"
  chmod a-w "$DATA/server-cache-priv/x/locked.bin"
  if [[ "$links" == yes ]]; then
    # In server-cache, links to what lies beside the data folder and a file
    # named with a backslash, which Wine shows the program as no Windows does.
    # The Linux engine removes the links as links and the file as any other;
    # the Windows engine can remove none of them without reaching outside, so
    # they stay, named, and the run ends partial. Nothing outside may change.
    mkdir -p "$WORK/outside/folder" "$WORK/outside/empty"
    head -c 100000 /dev/urandom >"$WORK/outside/big.bin"
    echo precious >"$WORK/outside/folder/victim"
    ln -s "$WORK/outside/big.bin" "$DATA/server-cache/flnk"
    ln -s "$WORK/outside/folder" "$DATA/server-cache/dlnk"
    ln -s "$WORK/outside/empty" "$DATA/server-cache/elnk"
    echo cache >"$DATA/server-cache/dlnk\\victim"
    canary=$(tree_print "$WORK/outside")
    [[ "$kept" == no ]] || summary="Curatare terminata PARTIAL"
  fi
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  # Wine's desktop process, started without a display, would keep the program's
  # windows off the X server: let this Wine session end before the program starts.
  wineserver -w

  local ended=0 start=()
  # A Unix home of the run's own, where the program shares its run lock with the Linux build.
  rm -rf "$WORK/home"
  mkdir "$WORK/home"
  if [[ "$fivem" == yes ]]; then
    # The stand-ins start in the played session: Wine's desktop, which the first starts, must have the display.
    rm -f "$WORK/stand-ins.log"
    export STAND_INS
    STAND_INS=$(printf '%q\n%s' "$OTHER" "$(fivem_tree)")
    start=(bash -c "source '$E2E/stand_ins.sh'; with_stand_ins \"\$@\"" with_stand_ins
           NotFiveM.exe "${fivem_tree_counts[@]}" --)
  fi
  DPI=$dpi SHOT=$shot SIZE=$size CHOOSE=$choose SUMMARY=$summary HOOKS="$(declare -f on_window on_exit)" \
    play_program "${start[@]}" env WINEDEBUG=-all,warn+heap HOME="$WORK/home" \
      TARVEX_WINDOWS_ENGINE=$([[ "$engine" == windows ]] && echo 1 || echo 0) wine "$exe" || ended=1
  local left other
  left=$(fivem_left | tr "\n" " ") other=$(prefix_pids NotFiveM.exe)
  end_stand_ins
  wine_prefix_stop
  ((ended == 0)) || return 1

  local report="$WORK/report.txt" fail=0 CHECK_CONTEXT="at $dpi DPI, $engine engine"
  if [[ "$links" == yes ]]; then
    check '[ "$(tree_print "$WORK/outside")" = "$canary" ]' "nothing beside the data folder changed"
    # The links count nothing: the 100,000 bytes that one leads to are not in the preview.
    check 'grep -qE "• server-cache +2\.0 KB$" "$report"' "the size preview of the folder with links"
  fi
  if [[ "$kept" == yes ]]; then
    check_report "$DATA_WIN" "Curatare terminata PARTIAL. Eliberat: 296.0 KB"
    check 'grep -qF "✗ server-cache — nu a putut fi sters complet" "$report"' "the folder with links is not gone"
    local entry
    for entry in flnk dlnk elnk 'dlnk\victim'; do
      check 'grep -qF "    $DATA_WIN\\server-cache\\$entry -> " "$report"' "an error naming server-cache\\$entry"
    done
    check '[ "$(cd "$DATA/server-cache" && ls -A | sort | tr "\n" " ")" = "dlnk dlnk\\victim elnk flnk " ]' \
      "only the links and the file named with a backslash are left in server-cache"
    check_cleaned "$DATA" server-cache
  else
    check_report "$DATA_WIN"
    check_cleaned "$DATA"
  fi
  # Wine checked every heap call of the program: a block freed twice or never allocated is reported.
  check '! grep -q "warn:heap" "$WORK/output"' "no misuse of the heap (Wine's report is in the program's output)"
  check 'grep -qE "^Sistem: Windows 10.* \(AMD64\)$" "$report"' "the system line names Windows 10"
  check 'grep -qx "Build: EXE" "$report"' "the build line"
  check 'grep -qE "^\[..:..:..\] Windows: Windows 10" "$report"' "the start-up line naming Windows"
  check 'grep -qE "• cache +293\.0 KB$" "$report"' "the size preview of the cache folder"
  check 'grep -qE "• server-cache-priv +1\.0 KB$" "$report"' "the size preview of the read-only folder"
  local lock
  lock="$WORK/home/.cache/TarvexRPG/run-ino-$(printf %x "$(stat -c %i "$DATA")").lock"
  if [[ "$engine" == windows ]]; then
    check '[ -f "$lock" ] && [ ! -s "$lock" ]' \
      "the run lock shared with the Linux build, in the Unix home, named after the data folder's inode"
  else
    # Taken there, as the Linux build takes it, and removed as it was let go.
    check '[ -d "${lock%/*}" ] && [ -z "$(ls -A "${lock%/*}")" ]' \
      "the run lock's folder shared with the Linux build in the Unix home, its lock gone with the run"
  fi
  if [[ "$fivem" == yes ]]; then
    check '[ "$(logged_names "FiveM ruleaza (" ")\. Il inchid\.\.\.")" = "$fivem_tree_names" ]' \
      "the line naming FiveM's three images as running"
    check '[ "$(logged_names "Procese inchise: ")" = "$fivem_tree_names" ]' "the line naming them as stopped"
    check '! grep -q "ATENTIE" "$report"' "nothing left running in the log"
    check '[ -z "$left" ]' "no FiveM stand-in is left (left: $left)"
    check '[ -n "$other" ]' "NotFiveM.exe, whose name only contains FiveM, still runs"
  else
    check 'grep -qE "FiveM nu ruleaza\. Perfect\.$" "$report"' "the line saying FiveM does not run"
  fi
  if [[ "$choose" == yes ]]; then
    check 'grep -q "Folder setat manual:" "$report"' "the folder chosen by hand in the log"
    # JSON doubles the backslashes of the Windows path.
    check 'sed "s/\\\\\\\\/\\\\/g" "$SETTING" | grep -qF "\"data_path\": \"$DATA_WIN\""' "the chosen folder in the setting file"
  fi
  checks_passed
}

status=0
play 96 "$shots/wine-96dpi.png" yes no yes linux || status=1
play 120 "$shots/wine-120dpi.png" no yes no linux || status=1
play 120 "$shots/wine-120dpi-windows-engine.png" no yes no windows || status=1
((status == 0)) || exit 1
echo "player run under Wine: 3 passed, 0 failed ($((SECONDS - started)) s; screenshots $shots/wine-96dpi.png," \
     "$shots/wine-120dpi.png, $shots/wine-120dpi-windows-engine.png)"
