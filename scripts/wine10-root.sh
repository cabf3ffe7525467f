#!/usr/bin/env bash
# Makes a Debian 13 root with Wine 10 in a cache folder outside the clone,
# where the next run finds it again, so the Windows tests and the executable's
# player run can also run under today's Wine (Debian 12's Wine 8 has a stub for
# tasklist, rejects taskkill /T, and has no POSIX delete semantics).
#
#   bash scripts/wine10-root.sh            make it unless it is already there
#   bash scripts/wine10-root.sh --prefix   only print where it is (or would be)
#
# The folder's name carries a digest of what builds it (the suite, the
# packages and the steps below), so a change of either makes a new root beside
# the old one. The first build takes about 1.5 minutes on a quiet machine (9
# when other builds share it) and 1.2 GB. A root whose build stopped part-way
# lacks its .complete file: it is removed and made again.
# Everything the build mounts (the root's /proc, /dev) is mounted in a mount
# namespace of its own, which ends with the build: nothing stays mounted, even
# when the build fails or is killed. scripts/wine10-bin/ runs Wine from the root.
set -euo pipefail
cd "$(dirname "$0")/.."

suite=trixie
# Wine's 64-bit part only: the programs are 64-bit ("wine32 is missing" is
# harmless). Xvfb, xdotool and the fonts stay on the host: the root reaches
# the host's X server through its abstract socket.
packages=(wine wine64)

# wine10_build ROOT MIRROR: debootstrap, then Wine. Runs in its own mount namespace.
wine10_build() {
  local root=$1 mirror=$2
  echo "  debootstrap $suite from $mirror ($(date +%T))"
  timeout 900 debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$root.log" 2>&1 ||
    { tail -n 20 "$root.log"; return 1; }
  # No service of a package starts inside the root.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  echo "  apt-get install ${packages[*]} ($(date +%T))"
  local apt=(chroot "$root" env DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin
             apt-get -qq -o Acquire::http::Timeout=30 -o Acquire::Retries=2)
  { timeout 900 "${apt[@]}" update &&
    timeout 900 "${apt[@]}" install -y --no-install-recommends "${packages[@]}" &&
    "${apt[@]}" clean; } >>"$root.log" 2>&1 || { tail -n 20 "$root.log"; return 1; }
}

prefix() {
  local digest
  digest=$( { printf '%s\n' "$suite" "${packages[@]}"; declare -f wine10_build; } | sha256sum | cut -c1-12)
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/tarvex/wine10-debian13-$digest"
}

if [[ "${1:-}" == "--prefix" ]]; then
  prefix
  exit 0
fi

root=$(prefix)
if [[ -f "$root/.complete" ]]; then
  echo "Wine 10 root: reusing $root"
  exit 0
fi

# One build at a time: another clone may be making the same root right now.
mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock 9
if [[ -f "$root/.complete" ]]; then
  echo "Wine 10 root: reusing $root (made meanwhile by another run)"
  exit 0
fi

# A root whose build stopped part-way is never used. Nothing may be mounted
# under it before it is removed: a bound /dev would lose its files.
if [[ -e "$root" ]]; then
  if awk -v r="$root/" 'index($5 "/", r) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    echo "Wine 10 root: $root was half made and still has mounts inside; unmount them first." >&2
    exit 1
  fi
  echo "Wine 10 root: $root was half made (no .complete); removing it and making it again."
  rm -rf --one-file-system "$root"
fi

bash scripts/deps.sh wine10
# The Debian mirror of the machine's own apt sources, which also serves
# Debian 13 (TARVEX_DEBIAN_MIRROR names another; TARVEX_APT_ETC, for the tests,
# another folder of sources than /etc/apt). No mirror is taken from anywhere
# else: a machine whose sources name none is told so.
mirror=${TARVEX_DEBIAN_MIRROR:-}
if [[ -z "$mirror" ]]; then
  apt_etc=${TARVEX_APT_ETC:-/etc/apt}
  shopt -s nullglob
  deb822=("$apt_etc"/sources.list.d/*.sources)
  one_line=("$apt_etc"/sources.list "$apt_etc"/sources.list.d/*.list)
  shopt -u nullglob
  ((${#deb822[@]} == 0)) ||
    mirror=$(sed -n 's/^URIs: *\([^ ]*\/debian\/*\)$/\1/p' "${deb822[@]}" | head -n 1)
  [[ -n "$mirror" ]] ||
    mirror=$(cat "${one_line[@]}" 2>/dev/null |
             awk '{ sub(/\[[^]]*\]/, "") } $1 == "deb" && $2 ~ /\/debian\/?$/ { print $2 }' | head -n 1) || true
  if [[ -z "$mirror" ]]; then
    echo "Wine 10 root: the apt sources in $apt_etc name no Debian mirror (a URI ending in /debian); set TARVEX_DEBIAN_MIRROR to one. The root is not made." >&2
    exit 1
  fi
fi
# A machine that cannot reach it is told so in one line, within seconds, not after debootstrap's retries.
if ! wget -q --spider --timeout=15 --tries=1 "${mirror%/}/dists/$suite/Release" 2>/dev/null; then
  echo "Wine 10 root: cannot reach the Debian mirror ${mirror%/} (dists/$suite/Release); the root is not made." >&2
  exit 1
fi

started=$SECONDS
echo "Wine 10 root: making Debian 13 ($suite) with ${packages[*]} in $root (about 1.5 minutes on a quiet machine)."
export suite
export -f wine10_build
if ! unshare --mount --propagation private \
       bash -c "$(declare -p packages); wine10_build \"\$1\" \"\$2\"" wine10_build "$root" "${mirror%/}"; then
  echo "Wine 10 root: the build failed (log: $root.log); the half-made root is left to be made again next time." >&2
  exit 1
fi
touch "$root/.complete"
rm -f "$root.log"
echo "Wine 10 root: made in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s," \
     "$(du -sh --one-file-system "$root" | cut -f1), Wine $(chroot "$root" dpkg-query -W -f='${Version}' wine)"
