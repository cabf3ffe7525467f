# A Wine prefix made for one run (the Windows tests, the executable's player
# run, the benchmark) and removed after it; sourced, not run.
#
#   wine_prefix_make DIR        makes the prefix in DIR and exports it as WINEPREFIX
#   wine_prefix_drive L FOLDER  shows FOLDER to Windows programs as drive L:
#   wine_prefix_start           starts the prefix's wine server to stay, and a first Wine process
#   wine_prefix_stop            ends every Wine process of the prefix
#   wine_prefix_remove          ends them and removes the prefix, if one was made

# wine_prefix_make DIR: a new prefix in DIR (new or empty), quiet, without the
# Mono and Gecko installers, its text in UTF-8; returns once Wine is done with it.
wine_prefix_made=
wine_prefix_make() {
  wine_prefix_made=$1
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
  wineboot -i >/dev/null 2>&1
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
# WINEPREFIX named before.
wine_prefix_remove() {
  [[ -n "$wine_prefix_made" ]] || return 0
  WINEPREFIX=$wine_prefix_made wine_prefix_stop
  rm -rf "$wine_prefix_made"
}
