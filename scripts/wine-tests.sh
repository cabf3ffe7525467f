#!/usr/bin/env bash
# Builds the engine, the window unit and their tests for Windows with
# MinGW-w64 and runs them under Wine, in a fresh Wine prefix made for the run,
# with two fake drives (D: and E:) for the drive scan.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTARVEX_BUILD_GUI=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-win -j"$(nproc)"

export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
WINEPREFIX=$(mktemp -d)
drives=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX" "$drives"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w

# Drive letters are links in the prefix, made before the wine server starts again.
mkdir -p "$drives/d/Games/FiveM/FiveM.app/data" "$drives/d/FiveM Application/FiveM.app/data" \
         "$drives/e/FiveM/FiveM.app/data"
ln -s "$drives/d" "$WINEPREFIX/dosdevices/d:"
ln -s "$drives/e" "$WINEPREFIX/dosdevices/e:"
export TARVEX_FAKE_DRIVES=1

# CTest waits forever on Wine's background processes unless a persistent
# server and a first Wine process are up before it starts.
xvfb-run -a bash -c '
  wineserver -p
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1
  status=0
  ctest --test-dir build-win --output-on-failure || status=$?
  wineserver -k
  exit $status
'
