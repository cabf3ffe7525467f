#!/usr/bin/env bash
# How much of a folder beside the cache a delete under Wine reaches while a
# process of the player's swaps a folder of the cache for a link to it, over
# and over: the executable's Linux engine deletes relative to the folders it
# holds, and its Windows engine (forced with TARVEX_WINDOWS_ENGINE=1) through
# Wine, which deletes by path (docs/design.md says why that engine cannot avoid it). cache/sub holds 2,400 files, and so does outside/, under
# the same names; a Linux racer swaps cache/sub and a link to outside/ in a
# loop while the engine for Windows deletes the cache (the link is left, as
# cache/sub or cache/lnk). Each attempt counts the
# files of outside/ that are gone.
# Usage: bench/wine_race.sh [attempts=5] [ENGINE.exe...]
# With no engine named, the one of this clone (build-bench-win) is built and
# used. TARVEX_BENCH_WINE=8 or =10 keeps only that Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
attempts=${1:-5}
shift || true
source scripts/wine-prefix.sh
bash scripts/deps.sh bench
engines=("$@")
if ((${#engines[@]} == 0)); then
  cmake --preset bench-win >/dev/null
  cmake --build --preset bench-win -j"$(nproc)" >/dev/null
  engines=("$PWD/build-bench-win/bench/tarvex_bench.exe")
fi
with_wine=${TARVEX_BENCH_WINE:-1}
root=$(mktemp -d /dev/shm/tarvex-race.XXXXXX)
racer=
cleanup() {
  [[ -n "$racer" ]] && kill "$racer" 2>/dev/null
  wine_prefix_remove
  rm -rf "$root"
}
trap cleanup EXIT

# One attempt: a fresh tree, the racer, the delete; prints the files of outside/ lost.
attempt() {
  local engine=$1 race=$root/race
  rm -rf "$race"
  mkdir -p "$race/cache/sub" "$race/outside"
  for i in $(seq -w 0 2399); do
    printf x >"$race/cache/sub/f$i"
    printf x >"$race/outside/f$i"
  done
  # The swap is atomic (renameat2 with RENAME_EXCHANGE), so cache/sub always
  # names something: the folder, or the link.
  ln -s ../outside "$race/cache/lnk"
  (cd "$race/cache" && exec python3 -c '
import ctypes
libc = ctypes.CDLL(None, use_errno=True)
while True:
    libc.renameat2(-100, b"sub", -100, b"lnk", 2)
') 2>/dev/null &
  racer=$!
  TARVEX_WINDOWS_ENGINE=$forced wine "$engine" delete 'D:\race\cache' >/dev/null 2>&1 || true
  kill "$racer" 2>/dev/null
  wait "$racer" 2>/dev/null || true
  racer=
  echo $((2400 - $(find "$race/outside" -type f | wc -l)))
}

race_under() {
  local label=$1 engine
  wine_prefix_make "$(mktemp -d)"
  wine_prefix_drive d "$root"
  wine_prefix_start
  for engine in "${engines[@]}"; do
    for forced in "" 1; do
      local lost=()
      for ((n = 0; n < attempts; n++)); do lost+=("$(attempt "$engine")"); done
      echo "$label, $(basename "$(dirname "$(dirname "$(dirname "$engine")")")")/$(basename "$engine")," \
           "$([[ -n $forced ]] && echo "Windows engine" || echo "Linux engine"):" \
           "files of outside/ deleted per attempt: ${lost[*]}"
    done
  done
  wine_prefix_remove
}

[ "$with_wine" = 10 ] || race_under "Wine 8"
if [ "$with_wine" != 8 ]; then
  wine_use_10
  race_under "Wine 10"
fi
