#!/usr/bin/env bash
# Times the engine side by side with the system's own tools in one run, on
# the same trees, and prints medians and ratios:
# - Linux, warm: folder_size vs du -sb and delete_tree vs rm -rf on a tmpfs
#   (a disk mounted with discard makes every delete wait on the disk and
#   hides the differences);
# - Linux, warm, confined to two CPUs (taskset): folder_size and delete_tree
#   on their own count of threads (two per CPU the process may use) against
#   two per CPU of the machine;
# - Linux, cold: folder_size vs du -sb on the machine's real disk, the page
#   cache dropped before each run (measuring only);
# - Windows under Wine 8 and under Wine 10: the engine built with MinGW-w64
#   against Wine's own cmd (dir /s /a, rd /s /q) on one tree, and its serial
#   form against the parallel one; there the executable uses the Linux engine,
#   which is also timed against the Linux build's on the same tree, and the
#   Windows engine, forced, against both. Wine's cmd and file layer stand in
#   for Windows here; Wine 10 also has the POSIX-semantics deletes that Wine 8
#   lacks. Measuring is also timed on the same tree with Unix links in it, and
#   the Windows engine against its commit before every open was checked under
#   Wine (built once in build-bench-win-base/): what the check costs.
# - the program's start, against the program whose size preview measured on
#   the GUI thread (bench/startup.sh, last).
# It touches nothing of anyone else's: its trees, Wine prefixes and run locks
# lie in folders it makes with mktemp and removes at its end, and its
# cleaning runs stop no process (FiveM's are listed, never stopped). It
# leaves only its builds in the clone (build-bench*/).
# Usage: bench/run.sh [runs=7] [wine_runs=3]
# TARVEX_BENCH_DISK picks the folder on the real disk (default /var/tmp);
# TARVEX_BENCH_LINUX=0 leaves out the Linux part (and the peak memory);
# TARVEX_BENCH_WINE=0 leaves out the Wine part, =8 or =10 keeps only that Wine;
# TARVEX_BENCH_STARTUP=0 leaves out the program's start;
# TARVEX_BENCH_STARTUP_RUNS sets its runs (3).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
wine_runs=${2:-3}
with_wine=${TARVEX_BENCH_WINE:-1}
source scripts/wine-prefix.sh
bash scripts/deps.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)" >/dev/null
gen=$PWD/build-bench/bench/gen_tree
tool=$PWD/build-bench/bench/tarvex_bench

[ "$(stat -f -c %T /dev/shm)" = tmpfs ] || { echo "/dev/shm is not a tmpfs"; exit 1; }
# Every folder the run makes is its own, named by mktemp, and removed when it
# ends, however it ends: two runs at once never meet, and nothing the run did
# not make is removed.
root= disk=
cleanup() {
  wine_prefix_remove
  [[ -z "$root" ]] || rm -rf "$root"
  [[ -z "$disk" ]] || rm -rf "$disk"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
root=$(mktemp -d /dev/shm/tarvex-bench.XXXXXX)
tree=$root/tree
out=$root/results
mkdir -p "$out"
load() { echo "load average (1, 5, 15 min) on $(nproc) cores: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/load.txt"; }
load

with_linux=${TARVEX_BENCH_LINUX:-1}
if [ "$with_linux" != 0 ]; then
  # The Linux trees' shape for gen_tree: files, folders, files of 128 MiB, seed.
  shape="100000 2000 3 42"
  echo "Generating 100,000 files of 1-64 KiB in 2,000 folders, plus 3 files of 128 MiB (seed 42)..."
  "$gen" "$tree" $shape
  regen="rm -rf $tree && $gen $tree $shape"
  regen_ro="rm -rf $tree && $gen $tree $shape 1"

  hyperfine -N -w 2 -r $((runs * 2)) --export-json "$out/size.json" \
    -n du "du -sb $tree" -n folder_size "$tool size $tree" >/dev/null
  hyperfine -r "$runs" --prepare "$regen" --export-json "$out/delete.json" \
    -n rm "rm -rf $tree" -n delete_tree "$tool delete $tree" >/dev/null
  hyperfine -r "$runs" --prepare "$regen_ro" --export-json "$out/delete_ro.json" \
    -n rm "rm -rf $tree" -n delete_tree "$tool delete $tree" >/dev/null
  # Confined to two CPUs, as taskset confines it: the walks' own count of
  # threads (two per CPU the process may use) against two per CPU of the
  # machine, which they started before they followed the CPU set.
  pair=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
  machine=$((2 * $(getconf _NPROCESSORS_ONLN)))
  if [[ $pair == *,* ]] && ((machine > 4)); then
    eval "$regen"
    hyperfine -N -w 2 -r $((runs * 2)) --export-json "$out/confined_size.json" \
      -n "$machine threads" "taskset -c $pair $tool size $tree $machine" \
      -n "its own count" "taskset -c $pair $tool size $tree" >/dev/null
    hyperfine -r "$runs" --prepare "$regen" --export-json "$out/confined_delete.json" \
      -n "$machine threads" "taskset -c $pair $tool delete $tree $machine" \
      -n "its own count" "taskset -c $pair $tool delete $tree" >/dev/null
  fi
  # A whole cleaning run: measure and delete, as the run does (without its
  # pauses). It lists FiveM's processes but stops none, and takes its locks
  # in a folder of the run's own (bench/tarvex_bench.cpp).
  data=$root/data locks=$root/locks
  mkdir -p "$locks"
  regen_run="rm -rf $data && $gen $data/cache $shape"
  hyperfine -r "$runs" --prepare "$regen_run" --export-json "$out/run.json" \
    -n du+rm "du -sb $data/cache && rm -rf $data/cache" -n cleaning_run "$tool run $data $locks" >/dev/null

  # Cold cache: the tree on the real disk, the page cache dropped before each
  # run. Sparse files: the same directories and sizes, without writing gigabytes.
  load
  disk=$(mktemp -d "${TARVEX_BENCH_DISK:-/var/tmp}/tarvex-bench-cold.XXXXXX")
  echo "Generating the same tree with sparse files in $disk..."
  "$gen" "$disk/tree" $shape 0 1
  drop="sync && echo 3 > /proc/sys/vm/drop_caches"
  hyperfine -r "$runs" --prepare "$drop" --export-json "$out/cold.json" \
    -n "du -sb" "du -sb $disk/tree" -n folder_size "$tool size $disk/tree" >/dev/null
  rm -rf "$disk"
  disk=
fi

# bench_wine LABEL: the engine for Windows, under the Wine that the commands
# named wine run now, against Wine's cmd, on a tree on a tmpfs that Wine sees
# as drive D:. Every command is started by wine, so each side also pays for
# starting a process; those costs are timed too. Results: $out/LABEL_*.json.
bench_wine() {
  local label=$1
  load
  echo "Under $(wine --version 2>/dev/null):"
  wine_prefix_make "$(mktemp -d)"
  mkdir -p "$root/wine"
  wine_prefix_drive d "$root/wine"
  wine_prefix_start
  local wtree=$root/wine/tree
  local wregen="rm -rf $wtree && $gen $wtree 20000 400 1 42"
  echo "Generating 20,000 files of 1-64 KiB in 400 folders, plus 1 file of 128 MiB (seed 42), as D:\\tree..."
  eval "$wregen"
  # The same tree with links: in each of 200 folders a link to a file and one
  # to a folder, both outside the tree, as D:\links.
  local ltree=$root/wine/links
  "$gen" "$ltree" 20000 400 1 42
  mkdir -p "$root/wine/outside/od"
  head -c 1048576 /dev/zero >"$root/wine/outside/big"
  head -c 4096 /dev/zero >"$root/wine/outside/od/small"
  find "$ltree" -mindepth 1 -type d | sort | head -n 200 | while read -r d; do
    ln -s "$root/wine/outside/big" "$d/flink"
    ln -s "$root/wine/outside/od" "$d/dlink"
  done
  hyperfine -N -w 1 -r "$((wine_runs * 2))" --export-json "$out/${label}_start.json" \
    -n "wine cmd /c exit" "wine cmd /c exit 0" -n "wine tarvex_bench idle" "wine $wtool idle" >/dev/null
  # The executable's engines: the Linux engine, which it uses here, and the
  # Windows engine, forced; and the Linux build's engine on the same tree.
  local forced="env TARVEX_WINDOWS_ENGINE=1 wine $wtool"
  hyperfine -w 1 -r "$wine_runs" --export-json "$out/${label}_size.json" \
    -n "dir /s /a" "wine cmd /c 'dir /s /a D:\\tree >NUL'" \
    -n "folder_size" "wine $wtool size 'D:\\tree'" \
    -n "folder_size, 1 thread" "wine $wtool size 'D:\\tree' 1" \
    -n "the Linux build's folder_size" "$tool size $wtree" \
    -n "folder_size, Windows engine" "$forced size 'D:\\tree'" \
    -n "folder_size, Windows engine without the check" "env TARVEX_WINDOWS_ENGINE=1 wine $wbase size 'D:\\tree'" \
    >/dev/null
  hyperfine -w 1 -r "$wine_runs" --export-json "$out/${label}_links.json" \
    -n "dir /s /a" "wine cmd /c 'dir /s /a D:\\links >NUL'" \
    -n "folder_size" "wine $wtool size 'D:\\links'" \
    -n "the Linux build's folder_size" "$tool size $ltree" \
    -n "folder_size, Windows engine" "$forced size 'D:\\links'" \
    -n "folder_size, Windows engine without the check" "env TARVEX_WINDOWS_ENGINE=1 wine $wbase size 'D:\\links'" \
    >/dev/null
  hyperfine -r "$wine_runs" --prepare "$wregen" --export-json "$out/${label}_delete.json" \
    -n "rd /s /q" "wine cmd /c 'rd /s /q D:\\tree'" \
    -n "delete_tree" "wine $wtool delete 'D:\\tree'" \
    -n "delete_tree, 1 thread" "wine $wtool delete 'D:\\tree' 1" \
    -n "the Linux build's delete_tree" "$tool delete $wtree" \
    -n "delete_tree, Windows engine" "$forced delete 'D:\\tree'" >/dev/null
  wine_prefix_remove
  rm -rf "$root/wine"
}

if [ "$with_wine" != 0 ]; then
  cmake --preset bench-win >/dev/null
  cmake --build --preset bench-win -j"$(nproc)" >/dev/null
  wtool=$PWD/build-bench-win/bench/tarvex_bench.exe
  # The engine for Windows of the commit before every open was checked under
  # Wine, built from that commit's own sources: measuring without the check.
  nocheck=${TARVEX_BENCH_NOCHECK:-0a6780cc354dae147079769c4ce81357494b11d6}
  wbase=$PWD/build-bench-win-base/src/build-bench-win/bench/tarvex_bench.exe
  if [ "$(cat build-bench-win-base/commit 2>/dev/null)" != "$nocheck" ] || [ ! -f "$wbase" ]; then
    echo "Building the Windows engine of commit ${nocheck:0:12} in build-bench-win-base..."
    rm -rf build-bench-win-base
    mkdir -p build-bench-win-base/src
    git archive "$nocheck" | tar -x -C build-bench-win-base/src
    cp CMakePresets.json build-bench-win-base/src/
    (cd build-bench-win-base/src && cmake --preset bench-win >/dev/null &&
      cmake --build --preset bench-win -j"$(nproc)" >/dev/null)
    echo "$nocheck" >build-bench-win-base/commit
  fi
  # Debian 12's Wine 8, then Wine 10 from the Debian 13 root (made the first time, then reused).
  [ "$with_wine" = 10 ] || bench_wine wine8
  if [ "$with_wine" != 8 ]; then
    wine_use_10
    bench_wine wine10
  fi
fi
load

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
idle=0 small=0 large=0
if [ "$with_linux" != 0 ]; then
  idle=$(peak "$tool" idle)
  rm -rf "$data"; "$gen" "$data/cache" 10000 500 0 7
  small=$(peak "$tool" run "$data" "$locks")
  rm -rf "$data"; "$gen" "$data/cache" 300000 6000 0 7
  large=$(peak "$tool" run "$data" "$locks")
fi

python3 - "$out" "$idle" "$small" "$large" <<'PY'
import json, os, sys
out, idle, small, large = sys.argv[1], *map(int, sys.argv[2:])
def medians(name):
    data = json.load(open(f"{out}/{name}.json"))["results"]
    return [(r["command"], r["median"]) for r in data]
def compare(title, name):
    (base, b), (ours, o) = medians(name)
    print(f"  {title}: {base} {b*1000:.0f} ms, {ours} {o*1000:.0f} ms (medians), ratio {o/b:.2f}")
if os.path.exists(f"{out}/size.json"):
    print("Linux, warm cache, tmpfs:")
    compare("folder_size vs du -sb", "size")
    compare("delete_tree vs rm -rf", "delete")
    compare("delete_tree vs rm -rf, every file read-only", "delete_ro")
    compare("cleaning run vs du -sb && rm -rf", "run")
    print("Linux, cold cache (page cache dropped before each run), ext4 on the real disk:")
    compare("folder_size vs du -sb", "cold")
if os.path.exists(f"{out}/confined_size.json"):
    print("Linux, warm cache, tmpfs, confined to two CPUs (taskset), its own count of threads (4)"
          " vs two per CPU of the machine:")
    compare("folder_size", "confined_size")
    compare("delete_tree", "confined_delete")
for label, title in [("wine8", "Wine 8 (Debian 12)"), ("wine10", "Wine 10 (Debian 13, POSIX-semantics deletes)")]:
    if not os.path.exists(f"{out}/{label}_delete.json"):
        continue
    (_, cmd0), (_, ours0) = medians(f"{label}_start")
    print(f"The executable under {title} (Wine's cmd and file layer stand in for Windows):")
    print(f"  starting a process: wine cmd /c exit {cmd0*1000:.0f} ms, wine tarvex_bench idle {ours0*1000:.0f} ms")
    print("  (ratios in brackets: without the start of a process under Wine)")
    for what, name in [("measure", "size"), ("measure, 400 links in the tree", "links"), ("delete", "delete")]:
        times = medians(f"{label}_{name}")
        print(f"  {what}: " + ", ".join(f"{c} {t*1000:.0f} ms" for c, t in times) + " (medians)")
        base_name, b = times[0]
        ours_name, o = times[1]
        native = next(v for c, v in times if c.startswith("the Linux build"))
        windows = next(v for c, v in times if c.endswith("Windows engine"))
        print(f"    {ours_name} / {base_name}: {o/b:.2f} [{(o-ours0)/(b-cmd0):.3f}]")
        print(f"    {ours_name} / the Linux build's: {o/native:.2f} [{(o-ours0)/native:.2f}]")
        print(f"    Windows engine / {base_name}: {windows/b:.2f} [{(windows-ours0)/(b-cmd0):.2f}];"
              f" Windows engine / Linux engine: {windows/o:.2f} [{(windows-ours0)/(o-ours0):.2f}]")
        for c, v in times:
            if c.endswith("1 thread"):
                print(f"    parallel / serial: {o/v:.2f} [{(o-ours0)/(v-ours0):.2f}]")
            if c.endswith("without the check"):
                print(f"    the check costs the Windows engine {windows/v:.2f} times [{(windows-ours0)/(v-ours0):.2f}]")
if idle:
    print(f"peak memory: idle {idle} KB; run on 10,000 files {small} KB (+{small-idle}); "
          f"on 300,000 files {large} KB (+{large-idle})")
print(open(f"{out}/load.txt").read().rstrip())
PY

if [ "${TARVEX_BENCH_STARTUP:-1}" = 1 ]; then
  bash bench/startup.sh "${TARVEX_BENCH_STARTUP_RUNS:-3}"
fi
