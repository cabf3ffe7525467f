#!/usr/bin/env bash
# The Windows executable as a Linux player runs it under Wine, in a Wine
# prefix of its own that holds no FiveM, with FiveM in another prefix: Steam's
# Proton prefix of FiveM added to Steam as a non-Steam game. The player's home
# folder is one made for the run, given to Wine as HOME (Wine gives it to the
# program as WINEHOMEDIR), with Steam's layout: ~/.local/share/Steam, and
# ~/.steam/steam a link to it as Steam makes it; under
# steamapps/compatdata, a Proton prefix without FiveM listed before FiveM's.
# The prefix is set up as player_run_exe_wine.sh's (Windows 10, stand-in fonts).
# Played once at 96 DPI, under Xvfb:
# - the program finds the data folder by itself: the start-up log says
#   "Folder FiveM detectat (prefix Steam Proton):" and the folder as the
#   program opens it, through Wine's drive for the Unix root
#   (Z:\...\.steam\steam\steamapps\compatdata\<id>\pfx\drive_c\users\steamuser\
#   AppData\Local\FiveM\FiveM.app\data), which the report names too;
# - the action button cleans it: the three caches go, their neighbours stay,
#   and the other Proton prefix is unchanged;
# - nothing is saved as the setting (only a folder chosen by hand is);
# - Escape closes the program, with status 0 and no process left;
# - any heap misuse that Wine reports fails the run.
# A picture of the window after the run is kept beside the executable:
# wine-proton.png.
# Usage: player_run_exe_proton.sh PROGRAM.exe
set -euo pipefail
source "$(dirname "$0")/play.sh"
source "$(dirname "$0")/../../scripts/wine-prefix.sh"
exe_fixture "$1"

# Whatever happens, the prefix's Wine processes end with the run.
trap 'wine_prefix_remove; rm -rf "$WORK"' EXIT

started=$SECONDS
wine_prefix_make_for_player "$WORK/prefix"
echo "Wine prefix ready in $((SECONDS - started)) s"

user=$(id -un)
export SETTING="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/TarvexRPG/cache_cleaner.json"
home="$WORK/home"
steam="$home/.local/share/Steam"
mkdir -p "$home/.steam" "$steam/steamapps/compatdata/228980/pfx/drive_c/users/steamuser/AppData/Local"
ln -s ../.local/share/Steam "$home/.steam/steam"
# A non-Steam game's id, as Steam gives it.
pfx="$steam/steamapps/compatdata/3016231174/pfx"
DATA="$pfx/drive_c/users/steamuser/AppData/Local/FiveM/FiveM.app/data"
make_fivem_data "$DATA"
# Found through ~/.steam/steam, the first of Steam's folders searched.
seen="$home/.steam/steam/steamapps/compatdata/3016231174/pfx/drive_c/users/steamuser/AppData/Local/FiveM/FiveM.app/data"
export DATA_WIN="Z:${seen//\//\\}"
other="$steam/steamapps/compatdata/228980"
canary=$(tree_print "$other")

# Run in the played session, once the program has exited: no process of the
# program may be left in this prefix.
on_exit() {
  for p in /proc/[0-9]*; do
    if head -z -n 1 "$p/cmdline" 2>/dev/null | grep -qa "Tarvex-RPG-Cache-Cleaner\.exe" &&
       grep -qaF "WINEPREFIX=$WINEPREFIX" "$p/environ" 2>/dev/null; then
      fail "a process is left behind: $(tr "\0" " " <"/proc/${p#/proc/}/cmdline")"
    fi
  done
}

# Wine's desktop process, started without a display, would keep the program's
# windows off the X server: let this Wine session end before the program starts.
wineserver -w
status=0
SHOT="$shots/wine-proton.png" HOOKS="$(declare -f on_exit)" \
  play_program env WINEDEBUG=-all,warn+heap HOME="$home" wine "$exe" || status=1
wine_prefix_stop
((status == 0)) || exit 1

report="$WORK/report.txt"
check_report "$DATA_WIN"
check 'grep -A 1 "Folder FiveM detectat (prefix Steam Proton):$" "$report" | tail -n 1 | grep -qF " $DATA_WIN"' \
  "the log naming the Proton prefix and the folder as found"
check_cleaned "$DATA"
check '[ "$(tree_print "$other")" = "$canary" ]' "the other Proton prefix unchanged"
check '[ ! -e "$SETTING" ]' "no setting saved for a folder found by the program"
check '! grep -q "warn:heap" "$WORK/output"' "no misuse of the heap (Wine's report is in the program's output)"
check 'grep -qx "Build: EXE" "$report"' "the build line"
checks_passed || exit 1
echo "player run of the executable, FiveM in a Proton prefix: 1 passed, 0 failed ($((SECONDS - started)) s; screenshot $shots/wine-proton.png)"
