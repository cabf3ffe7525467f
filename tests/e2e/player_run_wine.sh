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
# Usage: player_run_wine.sh PROGRAM.exe
set -euo pipefail
source "$(dirname "$0")/play.sh"
exe=$(realpath "$1")
shots=$(dirname "$exe")
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
export WORK="$work" EXE="$exe"

# Whatever happens, the program (by its process id) and the prefix's Wine
# processes end with the run.
cleanup() {
  if [[ -s "$work/pid" ]] && kill -0 "$(cat "$work/pid")" 2>/dev/null; then kill -9 "$(cat "$work/pid")"; fi
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

started=$SECONDS
wineboot -i >/dev/null 2>&1
winecfg -v win10 >/dev/null 2>&1
# Stand-in fonts, installed into the prefix and named after the faces the
# program asks for (Wine's font replacements make them appear under those names).
fonts=$WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$fonts"
cp /usr/share/fonts/truetype/lato/Lato-{Regular,Italic,Bold,BoldItalic,Semibold,Black}.ttf \
   /usr/share/fonts/truetype/dejavu/DejaVuSansMono{,-Bold}.ttf "$fonts/"
printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
  '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
  '"Segoe UI"="Lato"' '"Segoe UI Semibold"="Lato Semibold"' '"Segoe UI Black"="Lato Black"' \
  '"Consolas"="DejaVu Sans Mono"' '' >"$WINEPREFIX/drive_c/fonts.reg"
wine regedit /S 'C:\fonts.reg' >/dev/null 2>&1
wineserver -w
echo "Wine prefix ready in $((SECONDS - started)) s"

user=$(id -un)
export DATA="$WINEPREFIX/drive_c/users/$user/AppData/Local/FiveM/FiveM.app/data"
export DATA_WIN="C:\\users\\$user\\AppData\\Local\\FiveM\\FiveM.app\\data"
export SETTING="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/TarvexRPG/cache_cleaner.json"

# One player run at the DPI given: DPI SIZE SHOT CHOOSE(yes|no).
play() {
  local dpi=$1 size=$2 shot=$3 choose=$4
  rm -rf "$DATA" "$SETTING" "$work/report.txt" "$work/pid"
  mkdir -p "$DATA"/{cache/db,server-cache/res,server-cache-priv/x,citizen,nui-storage}
  head -c 300000 /dev/urandom >"$DATA/cache/db/blob"
  head -c 2048 /dev/urandom >"$DATA/server-cache/res/a.rpf"
  # Without write permission Wine gives the file the read-only attribute.
  head -c 1024 /dev/urandom >"$DATA/server-cache-priv/x/locked.bin"
  chmod a-w "$DATA/server-cache-priv/x/locked.bin"
  echo keep >"$DATA/citizen/keep.txt"
  echo keep >"$DATA/nui-storage/keep.txt"
  echo keep >"$DATA/CitizenFX.ini"
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  # Wine's desktop process, started without a display, would keep the program's
  # windows off the X server: let this Wine session end before the program starts.
  wineserver -w

  DPI=$dpi SIZE=$size SHOT=$shot CHOOSE=$choose \
    timeout -k 5 120 xvfb-run -a -s "-screen 0 1920x1080x24" bash -euo pipefail -c '
    fail() { echo "FAILED at $DPI DPI: $*" >&2; exit 1; }
    wine "$EXE" >"$WORK/stderr" 2>&1 & pid=$!
    echo $pid >"$WORK/pid"
    trap "kill -9 $pid 2>/dev/null || true; wineserver -k 2>/dev/null || true" EXIT
    find_window() {  # NAME: the first visible window of that title, waited for up to 20 s
      local w=""
      for _ in $(seq 1 200); do
        w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [ -n "$w" ] && break
        kill -0 $pid 2>/dev/null || fail "the program ended early: $(cat "$WORK/stderr")"
        sleep 0.1
      done
      echo "$w"
    }
    win=$(find_window "^Tarvex RPG - Cache Cleaner$") && [ -n "$win" ] || fail "the window did not appear"
    # The window maps before its first paint: wait until it shows more than black.
    for _ in $(seq 1 30); do
      sleep 0.5
      import -window "$win" "$SHOT" 2>/dev/null || continue
      [ "$(convert "$SHOT" -format "%[fx:mean>0.02]" info:)" = 1 ] && break
    done
    sleep 0.5
    import -window "$win" "$SHOT" 2>/dev/null
    eval "$(xdotool getwindowgeometry --shell "$win")"
    # The program draws its own frame: the X window is exactly the window, nothing around it.
    [ "${WIDTH}x${HEIGHT}" = "$SIZE" ] || fail "the window is ${WIDTH}x${HEIGHT}, not $SIZE"
    # Places in the window at scale 1.0, scaled with it.
    at() { xdotool mousemove $((X + $1 * DPI / 96)) $((Y + $2 * DPI / 96)) click 1; }

    if [ "$CHOOSE" = yes ]; then
      at 738 346  # "Schimba"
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
    fi

    at 410 410  # "CURATA CACHE-UL"
    for _ in $(seq 1 100); do [ ! -e "$DATA/cache" ] && [ ! -e "$DATA/server-cache-priv" ] && break; sleep 0.1; done
    # The log reaches its summary a moment after the last folder goes: copy until it is there.
    for _ in $(seq 1 10); do
      sleep 0.5
      at 719 501  # "Copiaza jurnalul"
      sleep 0.3
      timeout 5 xclip -selection clipboard -t UTF8_STRING -o 2>/dev/null | tr -d "\r" >"$WORK/report.txt" || true
      grep -q "GATA!" "$WORK/report.txt" && break
    done

    # Escape hides the window at once; the process may take a while longer to
    # end on a busy machine. A press taken while the run was still finishing
    # (the program then asks to wait) or before Wine made the window the
    # foreground one is lost: a player presses again, and so does this run,
    # after keeping a picture of what the window showed.
    closed=no
    for press in 1 2 3; do
      timeout 10 xdotool windowfocus --sync "$win" || true
      xdotool key Escape
      for _ in $(seq 1 50); do
        kill -0 $pid 2>/dev/null || { closed=yes; break; }
        xdotool search --onlyvisible --name "^Tarvex RPG - Cache Cleaner$" >/dev/null 2>&1 || { closed=hidden; break; }
        sleep 0.1
      done
      [ "$closed" != no ] && break
      import -window "$win" "${SHOT%.png}-escape-$press.png" 2>/dev/null || true
      echo "at $DPI DPI, Escape press $press left the window open (picture: ${SHOT%.png}-escape-$press.png)" >&2
    done
    [ "$closed" != no ] || fail "Escape did not close the window"
    for _ in $(seq 1 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    kill -0 $pid 2>/dev/null && fail "the window closed, but the program was still running 30 s later"
    status=0
    wait $pid || status=$?
    [ "$status" -eq 0 ] || fail "the program exited with $status: $(cat "$WORK/stderr")"
    # No process of the program may be left in this prefix.
    for p in /proc/[0-9]*; do
      if head -z -n 1 "$p/cmdline" 2>/dev/null | grep -qa "Tarvex-RPG-Cache-Cleaner\.exe" &&
         grep -qaF "WINEPREFIX=$WINEPREFIX" "$p/environ" 2>/dev/null; then
        fail "a process is left behind: $(tr "\0" " " <"$p/cmdline")"
      fi
    done
  ' || return 1

  local report="$work/report.txt" fail=0 CHECK_CONTEXT="at $dpi DPI"
  check '[ "$(head -n 1 "$report")" = "=== TARVEX RPG CACHE CLEANER v1.0.0 ===" ]' "the report's first line"
  check 'grep -qE "^Sistem: Windows 10.* \(AMD64\)$" "$report"' "the system line names Windows 10"
  check 'grep -qx "Build: EXE" "$report"' "the build line"
  check 'grep -qxF "Cale FiveM: $DATA_WIN" "$report"' "the data folder in the report"
  check 'grep -qE "^\[..:..:..\] Windows: Windows 10" "$report"' "the start-up line naming Windows"
  check 'grep -qE "• cache +293\.0 KB$" "$report"' "the size preview of the cache folder"
  check 'grep -qE "• server-cache-priv +1\.0 KB$" "$report"' "the size preview of the read-only folder"
  check 'grep -q "✓ cache — sters (293.0 KB eliberati)" "$report"' "the cache folder's line"
  check 'grep -q "GATA! Cache-ul FiveM a fost curatat." "$report"' "the summary"
  if [[ "$choose" == yes ]]; then
    check 'grep -q "Folder setat manual:" "$report"' "the folder chosen by hand in the log"
    # JSON doubles the backslashes of the Windows path.
    check 'sed "s/\\\\\\\\/\\\\/g" "$SETTING" | grep -qF "\"data_path\": \"$DATA_WIN\""' "the chosen folder in the setting file"
  fi
  check_cleaned "$DATA" citizen/keep.txt nui-storage/keep.txt CitizenFX.ini
  if ((fail)); then
    echo "--- report"; cat "$report"; echo "--- output"; cat "$work/stderr"
    return 1
  fi
}

status=0
play 96 820x700 "$shots/wine-96dpi.png" yes || status=1
play 120 1025x875 "$shots/wine-120dpi.png" no || status=1
((status == 0)) || exit 1
echo "player run under Wine: 2 passed, 0 failed ($((SECONDS - started)) s; screenshots $shots/wine-96dpi.png, $shots/wine-120dpi.png)"
