#!/usr/bin/env bash
# Times the program's start as a player meets it, against the program as it
# was before its size preview left the GUI thread (commit TARVEX_BENCH_BASE,
# built from that commit's own sources in build-bench-base/): the time from
# start to the window being mapped, painted, and answering a click (a drag
# on the title bar sent the moment it is mapped), and, from an Escape pressed
# right after that answer, the time until the process has ended. Both in
# Release, under Xvfb at 96 DPI, on a FiveM data folder whose three caches
# hold 1,000,000 files (sparse: sizes without data) on the real disk; each
# run with the page cache dropped first (cold), then once more without
# (warm). bench/run.sh runs it last; alone:
#   bash bench/startup.sh [runs=3]
# TARVEX_BENCH_DISK picks the folder on the real disk (default /var/tmp),
# TARVEX_BENCH_STARTUP_FILES the number of files.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
# The last commit whose preview measured on the GUI thread.
base=${TARVEX_BENCH_BASE:-0a6780cc354dae147079769c4ce81357494b11d6}
files=${TARVEX_BENCH_STARTUP_FILES:-1000000}
source tests/e2e/play.sh

bash scripts/deps.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)" --target gen_tree startup_probe >/dev/null
gen=$PWD/build-bench/bench/gen_tree
probe=$PWD/build-bench/bench/startup_probe
cmake --preset bench-app >/dev/null
cmake --build --preset bench-app -j"$(nproc)" >/dev/null
declare -A program=([before]=$PWD/build-bench-base/src/build-bench-app/Tarvex-RPG-Cache-Cleaner
                    [now]=$PWD/build-bench-app/Tarvex-RPG-Cache-Cleaner)
if [ "$(cat build-bench-base/commit 2>/dev/null)" != "$base" ] || [ ! -x "${program[before]}" ]; then
  echo "Building the program of commit ${base:0:12} in build-bench-base..."
  rm -rf build-bench-base
  mkdir -p build-bench-base/src
  git archive "$base" | tar -x -C build-bench-base/src
  # Built as the program now is: with today's bench-app preset.
  cp CMakePresets.json build-bench-base/src/
  (cd build-bench-base/src && cmake --preset bench-app >/dev/null && cmake --build --preset bench-app -j"$(nproc)" >/dev/null)
  echo "$base" >build-bench-base/commit
fi

# The folder of this run's own (mktemp), removed when it ends, however it ends.
disk=
trap '[[ -z "$disk" ]] || rm -rf "$disk"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
disk=$(mktemp -d "${TARVEX_BENCH_DISK:-/var/tmp}/tarvex-bench-startup.XXXXXX")
data=$disk/local/FiveM/FiveM.app/data
echo "Generating $files files in the three cache folders (sparse) in $disk..."
"$gen" "$data/cache" $((files / 2)) $((files / 100)) 0 42 0 1
"$gen" "$data/server-cache" $((files * 3 / 10)) $((files * 3 / 500)) 0 43 0 1
"$gen" "$data/server-cache-priv" $((files - files / 2 - files * 3 / 10)) $((files / 250)) 0 44 0 1
mkdir -p "$disk/appdata"
out=$disk/results
mkdir -p "$out"
load() { echo "load average (1, 5, 15 min) on $(nproc) cores: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/load.txt"; }

# One start, on a display already up: "mapped painted answered closed status".
# The program starts as for a player without a screen reader: with the
# session bus, but not asked to offer its widgets on the accessibility bus.
probe_once() {
  if [ "$2" = cold ]; then sync; echo 3 >/proc/sys/vm/drop_caches; fi
  env -u QT_LINUX_ACCESSIBILITY_ALWAYS_ON "$probe" "${program[$1]}"
}
# start WHICH CACHE: one start, its figures added to starts.txt; a start that
# fails, or prints anything but its five figures, ends the benchmark.
start() {
  local figures
  figures=$(HOME=$disk LOCALAPPDATA=$disk/local APPDATA=$disk/appdata in_xvfb 96 probe_once "$1" "$2") ||
    { echo "startup.sh: a $2 start of the program $1 failed${figures:+: $figures}" >&2; exit 1; }
  [[ $figures =~ ^[0-9]+( [0-9]+){4}$ ]] ||
    { echo "startup.sh: a $2 start of the program $1 printed \"$figures\", not its figures" >&2; exit 1; }
  echo "$1 $2 $figures" | tee -a "$out/starts.txt"
}
load
for _ in $(seq 1 "$runs"); do
  for which in before now; do
    start "$which" cold
    start "$which" warm
  done
done
load

python3 - "$out" "$files" "$base" <<'PY'
import statistics, sys
out, files, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rows = [line.split() for line in open(f"{out}/starts.txt")]
print(f"Start-up with {files:,} files in the caches, ext4, Xvfb at 96 DPI (medians of {len(rows) // 4} starts each, ms from start):")
names = {"before": f"preview on the GUI thread ({base[:12]})", "now": "preview on its own thread"}
for cache in ("cold", "warm"):
    print(f"  {cache} cache{' (page cache dropped before each start)' if cache == 'cold' else ''}:")
    figures = {}
    for which in ("before", "now"):
        runs = [list(map(int, r[2:7])) for r in rows if r[0] == which and r[1] == cache]
        m = [statistics.median(column) for column in zip(*runs)]
        figures[which] = m
        bad = sum(1 for r in runs if r[4] != 0)
        print(f"    {names[which]}: mapped {m[0]:.0f}, painted {m[1]:.0f}, answers a click {m[2]:.0f}; "
              f"Escape right after that answer to exit {m[3]:.0f}" + (f"; {bad} exits non-zero" if bad else ""))
    b, n = figures["before"], figures["now"]
    print(f"    ratios now / before: painted {n[1] / b[1]:.2f}, answers {n[2] / b[2]:.2f}")
print(open(f"{out}/load.txt").read().rstrip())
PY
