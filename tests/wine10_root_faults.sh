#!/usr/bin/env bash
# scripts/wine10-root.sh when things go wrong, in a cache folder of the test's
# own (the real root is neither used nor touched):
# - a root whose build stopped part-way is removed, never used, and with no
#   mirror to reach the script says so in one line and fails at once;
# - with apt sources that name no Debian mirror, it says so and fails, taking
#   no mirror from anywhere else;
# - a half-made root with something still mounted inside is left as it is
#   (removing it would empty what is mounted there), and the script fails.
set -euo pipefail
script=$(cd "$(dirname "$0")/.." && pwd)/scripts/wine10-root.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache
# Nothing listens on the discard port of this machine: the connection is refused.
export TARVEX_DEBIAN_MIRROR=http://127.0.0.1:9/debian
root=$(bash "$script" --prefix)
failed=0
check() { if ! eval "$1"; then echo "FAILED: $2"; failed=1; fi; }

# A half-made root: no .complete.
mkdir -p "$root/usr/bin"
touch "$root/usr/bin/wine"
status=0
timeout 120 bash "$script" >"$work/out" 2>"$work/err" || status=$?
check '[[ $status == 1 ]]' "exits 1 without a mirror (got $status)"
check 'grep -q "was half made (no .complete); removing it" "$work/out"' "says the root was half made"
check '[[ ! -e $root ]]' "the half-made root is gone"
check '[[ $(wc -l <"$work/err") == 1 ]] && grep -q "^Wine 10 root: cannot reach the Debian mirror http://127.0.0.1:9/debian " "$work/err"' \
  "one line saying the mirror cannot be reached (got: $(cat "$work/err"))"

# Apt sources that name no Debian mirror (another mirror of another system, a
# commented-out line): none is made up.
mkdir -p "$work/apt/sources.list.d"
printf '# deb http://deb.debian.org/debian bookworm main\ndeb http://example.org/ubuntu noble main\n' \
  >"$work/apt/sources.list"
status=0
TARVEX_DEBIAN_MIRROR="" TARVEX_APT_ETC=$work/apt timeout 120 bash "$script" >"$work/out" 2>"$work/err" || status=$?
check '[[ $status == 1 ]]' "exits 1 when the apt sources name no Debian mirror (got $status)"
check '[[ $(wc -l <"$work/err") == 1 ]] && grep -q "^Wine 10 root: the apt sources in $work/apt name no Debian mirror" "$work/err"' \
  "one line saying no mirror is named (got: $(cat "$work/err"))"
check '! grep -rqs debootstrap "$work/out"' "nothing is built"

# A half-made root with a folder still mounted inside, in a mount namespace of the test's own.
mkdir -p "$root/dev" "$work/mounted"
touch "$work/mounted/keep"
status=0
unshare --mount --propagation private bash -c 'mount --bind "$1" "$2/dev" && exec timeout 120 bash "$3"' \
  mount "$work/mounted" "$root" "$script" >"$work/out" 2>"$work/err" || status=$?
check '[[ $status == 1 ]]' "exits 1 with a mount inside the root (got $status)"
check 'grep -q "still has mounts inside" "$work/err"' "says why it stops (got: $(cat "$work/err"))"
check '[[ -d $root/dev && -f $work/mounted/keep ]]' "the root and what was mounted in it are left alone"

((failed == 0)) || exit 1
echo "wine10-root.sh faults: 3 passed, 0 failed"
