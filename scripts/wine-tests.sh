#!/usr/bin/env bash
# Builds the engine, the window unit and their tests for Windows with
# MinGW-w64 and runs them under Wine, in a fresh Wine prefix made for the run,
# with two fake drives (D: and E:) for the drive scan.
#
#   bash scripts/wine-tests.sh           under the machine's Wine (Debian 12: Wine 8)
#   bash scripts/wine-tests.sh --wine10  under Wine 10, from the Debian 13 root
#                                        that scripts/wine10-root.sh makes or reuses
#   bash scripts/wine-tests.sh [--wine10] --prove
#                                        in place of the tests, scripts/prove-checks.sh's
#                                        table, in the build that can switch a check off
#   bash scripts/wine-tests.sh --run PROGRAM [ARG...]
#                                        one test program under Wine, as CTest
#                                        starts each (tests/CMakeLists.txt)
#
# A test program that Wine ends before it prints anything at all is started
# once more, and the run says so. Debian 12's Wine 8 has no preloader, and
# its loader sits at a fixed address (0x7d000000): the memory Wine needs
# below 2 GiB, the page it shares with the wine server at 0x7ffe0000 among
# it, is reserved only once the loader runs, after the C library has placed
# its heap, and recent kernels (6.18 here) start that heap anywhere in the
# 1 GiB above the loader. When the heap, 132 KiB by then, covers that page,
# Wine ends the process with status 1 and, under WINEDEBUG=-all, without a
# word ("failed to map the shared user data" with the err channel on): about
# once in 7,700 starts. (Debian 13's Wine 10 loads its loader anywhere, and
# the heap with it.) A program that printed anything is never started again.
set -euo pipefail

if [[ "${1:-}" == --run ]]; then
  shift
  out=$(mktemp) err=$(mktemp)
  trap 'rm -f "$out" "$err"' EXIT
  status=0
  wine "$@" >"$out" 2>"$err" || status=$?
  if ((status != 0)) && [[ ! -s "$out" && ! -s "$err" ]]; then
    note="wine-tests: ${1##*/} ${*:2} printed nothing and exited with $status before it ran; started once more"
    echo "$note" >&2
    [[ -n "${TARVEX_WINE_RESTARTS:-}" ]] && echo "$note" >>"$TARVEX_WINE_RESTARTS"
    status=0
    wine "$@" >"$out" 2>"$err" || status=$?
  fi
  cat "$out"
  cat "$err" >&2
  exit $status
fi

cd "$(dirname "$0")/.."
source scripts/wine-prefix.sh
run_tmpdir="" drives="" unix_trees=""
trap 'wine_prefix_remove; rm -rf ${drives:+"$drives"} ${unix_trees:+"$unix_trees"} ${run_tmpdir:+"$run_tmpdir"}' EXIT
wine10="" preset=win
for arg in "$@"; do
  case $arg in
    --wine10) wine10=1 ;;
    --prove) preset=win-prove ;;
    *) echo "usage: $0 [--wine10] [--prove] | --run PROGRAM [ARG...]" >&2; exit 2 ;;
  esac
done
if [[ -n $wine10 ]]; then
  wine_use_10
  # As on a machine whose TMPDIR is set, which every Wine 10 process would
  # abort on (scripts/wine10-bin/wine says why, and keeps it from Wine): a
  # folder of the run's own, under /tmp, which the root sees.
  run_tmpdir=$(mktemp -d)
  export TMPDIR=$run_tmpdir
fi

cmake --preset $preset >/dev/null
cmake --build --preset $preset -j"$(nproc)"
# The Linux build's side of the run lock that both builds share, from the Linux build.
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$(nproc)" --target run_lock_probe property_tree
export TARVEX_LINUX_LOCK_PROBE=$PWD/build/tests/run_lock_probe
# And the side of the property test that plants its trees and checks what is left.
export TARVEX_LINUX_PROPERTY_TREE=$PWD/build/tests/property_tree

drives=$(mktemp -d)
# Trees that only the Linux side can make, for the tests of what Wine shows
# of them (WineUnixTree): folders of the cache that are mount points, and a
# drive of the prefix that leads into a cache. The mounts are made in a mount
# namespace of the run's own, which goes with its last process.
unix_trees=$(mktemp -d)
wine_prefix_make "$(mktemp -d)"

mkdir -p "$drives/d/Games/FiveM/FiveM.app/data" "$drives/d/FiveM Application/FiveM.app/data" \
         "$drives/e/FiveM/FiveM.app/data"
wine_prefix_drive d "$drives/d"
wine_prefix_drive e "$drives/e"
export TARVEX_FAKE_DRIVES=1
mkdir -p "$unix_trees/drive/cache/sub/inner"
wine_prefix_drive m "$unix_trees/drive/cache/sub"
export TARVEX_UNIX_TREES=$unix_trees
# The test programs started once more (see above), one line each.
export TARVEX_WINE_RESTARTS="$drives/restarts"

echo "Windows tests under $(wine --version)"
status=0
if [[ $preset == win-prove ]]; then
  tests="bash scripts/prove-checks.sh --table win-prove"
else
  tests="ctest --preset win"
fi
export TARVEX_WINE_TESTS=$tests
unshare --mount --propagation private xvfb-run -a bash -c '
  source scripts/wine-prefix.sh
  mounts=$TARVEX_UNIX_TREES/mounts
  mkdir -p "$mounts/outside/od" "$mounts/cache/bind" "$mounts/cache/tmpfs"
  printf precious >"$mounts/outside/od/victim"
  mount --bind "$mounts/outside" "$mounts/cache/bind"
  mount -t tmpfs tarvex-test "$mounts/cache/tmpfs"
  printf 12345 >"$mounts/cache/tmpfs/inner"
  # Data folders whose caches are mount points, one for each engine: a RAM
  # disk, and a cache bind-mounted from another folder (another disk).
  for engine in linux windows; do
    at=$TARVEX_UNIX_TREES/mount-points/$engine
    mkdir -p "$at/data/cache" "$at/data/server-cache" "$at/disk"
    mount -t tmpfs tarvex-test "$at/data/cache"
    mount --bind "$at/disk" "$at/data/server-cache"
  done
  wine_prefix_start
  status=0
  $TARVEX_WINE_TESTS || status=$?
  wine_prefix_stop
  exit $status
' || status=$?
if [[ -s "$TARVEX_WINE_RESTARTS" ]]; then
  echo "Started once more after Wine ended them before they printed anything:"
  cat "$TARVEX_WINE_RESTARTS"
fi
exit $status
