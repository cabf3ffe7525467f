#!/usr/bin/env bash
# Times the engine side by side with du and rm in one run, on the same
# tree, on a tmpfs (a disk mounted with discard makes every delete wait on
# the disk and hides the differences), and prints medians and ratios.
# Usage: bench/run.sh [runs=7]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
command -v hyperfine >/dev/null || { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq hyperfine >/dev/null; }
cmake --preset bench >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
gen=$PWD/build-bench/bench/gen_tree
tool=$PWD/build-bench/bench/tarvex_bench

root=/dev/shm/tarvex-bench
[ "$(stat -f -c %T /dev/shm)" = tmpfs ] || { echo "/dev/shm is not a tmpfs"; exit 1; }
rm -rf "$root"; mkdir -p "$root"
trap 'rm -rf "$root"' EXIT
tree=$root/tree
out=$root/results
mkdir -p "$out"

echo "Generating 100,000 files of 1-64 KiB in 2,000 folders, plus 3 files of 128 MiB (seed 42)..."
"$gen" "$tree" 100000 2000 3 42
regen="rm -rf $tree && $gen $tree 100000 2000 3 42"
regen_ro="rm -rf $tree && $gen $tree 100000 2000 3 42 1"

hyperfine -N -w 2 -r $((runs * 2)) --export-json "$out/size.json" \
  -n du "du -sb $tree" -n folder_size "$tool size $tree" >/dev/null
hyperfine -r "$runs" --prepare "$regen" --export-json "$out/delete.json" \
  -n rm "rm -rf $tree" -n delete_tree "$tool delete $tree" >/dev/null
hyperfine -r "$runs" --prepare "$regen_ro" --export-json "$out/delete_ro.json" \
  -n rm "rm -rf $tree" -n delete_tree "$tool delete $tree" >/dev/null
# A whole cleaning run: measure and delete, as the run does (without its pauses).
data=$root/data
regen_run="rm -rf $data && $gen $data/cache 100000 2000 3 42"
hyperfine -r "$runs" --prepare "$regen_run" --export-json "$out/run.json" \
  -n du+rm "du -sb $data/cache && rm -rf $data/cache" -n cleaning_run "$tool run $data" >/dev/null

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
idle=$(peak "$tool" idle)
rm -rf "$data"; "$gen" "$data/cache" 10000 500 0 7
small=$(peak "$tool" run "$data")
rm -rf "$data"; "$gen" "$data/cache" 300000 6000 0 7
large=$(peak "$tool" run "$data")

python3 - "$out" "$idle" "$small" "$large" <<'PY'
import json, sys
out, idle, small, large = sys.argv[1], *map(int, sys.argv[2:])
def medians(name):
    data = json.load(open(f"{out}/{name}.json"))["results"]
    return [(r["command"], r["median"]) for r in data]
for title, name in [("folder_size vs du -sb", "size"), ("delete_tree vs rm -rf", "delete"),
                    ("delete_tree vs rm -rf, every file read-only", "delete_ro"),
                    ("cleaning run vs du -sb && rm -rf", "run")]:
    (base, b), (ours, o) = medians(name)
    print(f"{title}: {base} {b*1000:.0f} ms, {ours} {o*1000:.0f} ms (medians), ratio {o/b:.2f}")
print(f"peak memory: idle {idle} KB; run on 10,000 files {small} KB (+{small-idle}); "
      f"on 300,000 files {large} KB (+{large-idle})")
PY
