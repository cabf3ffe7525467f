# A Wine prefix made for one run (the Windows tests, the executable's player
# run, the benchmark) and removed after it; sourced, not run.
#
#   wine_prefix_make DIR             makes the prefix in DIR and exports it as WINEPREFIX
#   wine_prefix_make_for_player DIR  the same, set up as a player's Windows 10 (the player runs)
#   wine_prefix_drive L FOLDER       shows FOLDER to Windows programs as drive L:
#   wine_prefix_start                starts the prefix's wine server to stay, and a first Wine process
#   wine_prefix_stop                 ends every Wine process of the prefix
#   wine_prefix_remove               ends them and removes the prefix, if one was made
#   wine_use_10                      Wine 10, from a Debian 13 root, for every Wine command that follows

# wine_prefix_make DIR: a new prefix in DIR (new or empty), quiet, without the
# Mono and Gecko installers, its text in UTF-8; returns once Wine is done with it.
wine_prefix_made=
wine_prefix_make() {
  wine_prefix_made=$1
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
  wineboot -i >/dev/null 2>&1
  wineserver -w
}

# wine_prefix_make_for_player DIR: a prefix that reports Windows 10, with
# stand-in fonts installed into it and named after the faces the program asks
# for (Wine's font replacements make them appear under those names): Lato for
# Segoe UI, DejaVu Sans Mono for Consolas.
wine_prefix_make_for_player() {
  wine_prefix_make "$1"
  winecfg -v win10 >/dev/null 2>&1
  local fonts=$WINEPREFIX/drive_c/windows/Fonts
  mkdir -p "$fonts"
  cp /usr/share/fonts/truetype/lato/Lato-{Regular,Italic,Bold,BoldItalic,Semibold,Black}.ttf \
     /usr/share/fonts/truetype/dejavu/DejaVuSansMono{,-Bold}.ttf "$fonts/"
  printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
    '"Segoe UI"="Lato"' '"Segoe UI Semibold"="Lato Semibold"' '"Segoe UI Black"="Lato Black"' \
    '"Consolas"="DejaVu Sans Mono"' '' >"$WINEPREFIX/drive_c/fonts.reg"
  wine regedit /S 'C:\fonts.reg' >/dev/null 2>&1
  wineserver -w
}

# wine_prefix_drive LETTER FOLDER: drive letters are links in the prefix, made
# before its wine server starts again.
wine_prefix_drive() {
  ln -s "$2" "$WINEPREFIX/dosdevices/$1:"
}

# wine_prefix_start: CTest and hyperfine wait forever on Wine's background
# processes unless a persistent server and a first Wine process are up before
# they start.
wine_prefix_start() {
  wineserver -p
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1
}

wine_prefix_stop() {
  wineserver -k 2>/dev/null || true
}

# wine_prefix_remove: only the prefix wine_prefix_make made, never one that
# WINEPREFIX named before; and the folder of its server that Debian's Wine
# (8 and 10) makes in the temporary folder (wine-XXXXXX, named in the
# prefix's file "wineserver", holding server-<device>-<inode> of the prefix)
# and leaves there when the server ends.
wine_prefix_remove() {
  [[ -n "$wine_prefix_made" ]] || return 0
  WINEPREFIX=$wine_prefix_made wine_prefix_stop
  local server="" own temp
  [[ -f "$wine_prefix_made/wineserver" ]] && server=$(<"$wine_prefix_made/wineserver")
  if [[ $server =~ ^wine-[A-Za-z0-9]+$ ]]; then
    own=server-$(stat -c %D "$wine_prefix_made")-$(printf %x "$(stat -c %i "$wine_prefix_made")")
    for temp in "${TMPDIR:-/tmp}" /tmp "/run/user/$(id -u)"; do
      [[ -d "$temp/$server/$own" ]] || continue
      rm -rf "${temp:?}/$server/$own"
      rmdir "$temp/$server" 2>/dev/null || true
    done
  fi
  rm -rf "$wine_prefix_made"
  wine_prefix_made=
}

# wine_use_10: the Wine commands that follow (wine, wineserver, wineboot,
# winecfg, and those that CTest and the scripts start) run Wine 10 from the
# Debian 13 root, which scripts/wine10-root.sh makes the first time.
wine_use_10() {
  local scripts
  scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  bash "$scripts/wine10-root.sh"
  TARVEX_WINE10_ROOT=$(bash "$scripts/wine10-root.sh" --prefix)
  export TARVEX_WINE10_ROOT PATH="$scripts/wine10-bin:$PATH"
}
