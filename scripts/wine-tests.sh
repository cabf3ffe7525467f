#!/usr/bin/env bash
# Builds the engine, the window unit and their tests for Windows with
# MinGW-w64 and runs them under Wine, in a fresh Wine prefix made for the run,
# with two fake drives (D: and E:) for the drive scan.
#
#   bash scripts/wine-tests.sh           under the machine's Wine (Debian 12: Wine 8)
#   bash scripts/wine-tests.sh --wine10  under Wine 10, from the Debian 13 root
#                                        that scripts/wine10-root.sh makes or reuses
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-prefix.sh
[[ "${1:-}" == "--wine10" ]] && wine_use_10

cmake --preset win >/dev/null
cmake --build --preset win -j"$(nproc)"
# The Linux build's side of the run lock that both builds share, from the Linux build.
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$(nproc)" --target run_lock_probe
export TARVEX_LINUX_LOCK_PROBE=$PWD/build/tests/run_lock_probe

drives=$(mktemp -d)
# Trees that only the Linux side can make, for the tests of what Wine shows
# of them (WineUnixTree): folders of the cache that are mount points, and a
# drive of the prefix that leads into a cache. The mounts are made in a mount
# namespace of the run's own, which goes with its last process.
unix_trees=$(mktemp -d)
trap 'wine_prefix_remove; rm -rf "$drives" "$unix_trees"' EXIT
wine_prefix_make "$(mktemp -d)"

mkdir -p "$drives/d/Games/FiveM/FiveM.app/data" "$drives/d/FiveM Application/FiveM.app/data" \
         "$drives/e/FiveM/FiveM.app/data"
wine_prefix_drive d "$drives/d"
wine_prefix_drive e "$drives/e"
export TARVEX_FAKE_DRIVES=1
mkdir -p "$unix_trees/drive/cache/sub/inner"
wine_prefix_drive m "$unix_trees/drive/cache/sub"
export TARVEX_UNIX_TREES=$unix_trees

echo "Windows tests under $(wine --version)"
unshare --mount --propagation private xvfb-run -a bash -c '
  source scripts/wine-prefix.sh
  mounts=$TARVEX_UNIX_TREES/mounts
  mkdir -p "$mounts/outside/od" "$mounts/cache/bind" "$mounts/cache/tmpfs"
  printf precious >"$mounts/outside/od/victim"
  mount --bind "$mounts/outside" "$mounts/cache/bind"
  mount -t tmpfs tarvex-test "$mounts/cache/tmpfs"
  printf 12345 >"$mounts/cache/tmpfs/inner"
  wine_prefix_start
  status=0
  ctest --preset win || status=$?
  wine_prefix_stop
  exit $status
'
