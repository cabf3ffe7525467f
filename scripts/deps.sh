#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks. Run as root. Pass "exe" for what the Windows executable
# needs as well, "test" for that and the test tools, "bench" for what
# bench/run.sh needs besides the build, "wine10" for what makes the Debian 13
# root with Wine 10 (scripts/wine10-root.sh).
set -euo pipefail

# The locales that must be there besides the packages, as /etc/locale.gen names them.
locales=()

# The build, and the fonts that stand in for Segoe UI (Lato) and Consolas (DejaVu Sans Mono).
packages=(cmake g++ make qt6-base-dev nlohmann-json3-dev fonts-lato fonts-dejavu-core)
# Starting the program without a display, and the screenshot it then takes.
packages+=(xvfb xauth xdotool x11-xserver-utils imagemagick)
if [[ "${1:-}" == "exe" || "${1:-}" == "test" ]]; then
  # The Windows executable: MinGW-w64, Ninja, rsvg-convert, which draws its
  # icon, and what fetches and unpacks Qt's source for the static Qt.
  packages+=(g++-mingw-w64-x86-64-posix ninja-build librsvg2-bin dpkg-dev xz-utils)
fi
if [[ "${1:-}" == "test" ]]; then
  # The tests: GoogleTest, the real clipboard, unremovable files (chattr), the
  # Windows builds run under Wine, clang with libFuzzer for the fuzzers, and
  # what makes the Wine 10 root (installed here, before any test runs, so no
  # test of that script sees apt's output); FUSE, for a file system that
  # stops answering.
  packages+=(libgtest-dev libgmock-dev xclip e2fsprogs wine wine64 clang libclang-rt-14-dev debootstrap wget)
  packages+=(fuse3 libfuse3-dev pkg-config)
  # The player runs read the window's state as a screen reader does: a D-Bus
  # session, the accessibility bus, and its Python bindings.
  packages+=(dbus-daemon dbus-bin at-spi2-core gir1.2-atspi-2.0 python3-gi)
  # A Romanian desktop's locale, whose decimal point is a comma: the tests
  # check that the program writes its numbers as everywhere else under it.
  packages+=(locales)
  locales+=("ro_RO.UTF-8 UTF-8")
fi
if [[ "${1:-}" == "bench" ]]; then
  # The benchmarks: hyperfine times them, GNU time measures peak memory,
  # python3 sums them up; the engine for Windows is built with MinGW-w64 and
  # timed under Wine; the program's start is timed through Xlib and XTEST.
  packages+=(hyperfine time python3 g++-mingw-w64-x86-64-posix wine wine64 libx11-dev libxtst-dev)
fi
if [[ "${1:-}" == "wine10" ]]; then
  packages+=(debootstrap wget)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Each locale enabled in /etc/locale.gen and built, unless locale -a lists it
# already ("ro_RO.utf8" for "ro_RO.UTF-8").
for entry in "${locales[@]}"; do
  name=${entry%% *}
  locale -a 2>/dev/null | grep -qixF "${name/UTF-8/utf8}" && continue
  echo "Generating the locale $name"
  sed -i "s/^# *\($entry\)\$/\1/" /etc/locale.gen
  grep -qxF "$entry" /etc/locale.gen || echo "$entry" >>/etc/locale.gen
  locale-gen >/dev/null
done
