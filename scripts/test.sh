#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short fuzzing run of each
# parser, and the Windows builds under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

# The tests start stand-ins for FiveM's processes and stop FiveM's processes
# by name, as the program does, which on a shared machine would reach a
# player's FiveM or another run's stand-ins. Run as root (CI), they run in a
# PID namespace of their own, where they see and stop only what they started,
# and whatever they mount goes when they end.
if [ "$(id -u)" = 0 ] && [ -z "${TARVEX_OWN_PIDS:-}" ] && unshare -pf --mount-proc true 2>/dev/null; then
  exec env TARVEX_OWN_PIDS=1 unshare -pf --mount-proc --kill-child bash "$0" "$@"
fi
[ -n "${TARVEX_OWN_PIDS:-}" ] ||
  echo "Not in a PID namespace of their own (that needs root): the tests stop FiveM's processes of this user."
bash scripts/deps.sh test

# The static Qt for Windows, which the executable needs, is the longest build
# on a fresh machine (about 17 minutes on 2 cores; see README's Releasing):
# it is made in the background at the lowest priority while the Linux and
# Wine tests run, which leave the processors idle much of the time, and
# waited for before the executable is built. Once made, it is reused.
mkdir -p build
setsid nice -n 19 bash scripts/qt-windows.sh >build/qt-windows.log 2>&1 &
qt_build=$!
trap 'kill -- "-$qt_build" 2>/dev/null || true' EXIT

# The presets (CMakePresets.json) say how each build is configured.
jobs=$(nproc)
for preset in dev asan; do
  cmake --preset $preset >/dev/null
  cmake --build --preset $preset -j"$jobs"
  ctest --preset $preset -j"$jobs"
done

# Each safety check of the walks and the run switched off in turn, in a build
# of its own: some test must fail each time (scripts/prove-checks.sh; about
# two minutes on 2 cores). Under Wine it is a release step (README).
bash scripts/prove-checks.sh

# The README's first command as a machine without a display runs it: the
# program started under Xvfb, its painted window's picture taken, Escape.
(unset DISPLAY WAYLAND_DISPLAY && bash scripts/run.sh)

# Every parser of outside text fuzzed for a few seconds (scripts/fuzz.sh runs longer on request).
bash scripts/fuzz.sh 5

# The engine and the window unit built for Windows, their tests run under
# Debian 12's Wine 8, then under Wine 10 from a Debian 13 root (made once into
# a cache folder, then reused), which has a real tasklist and taskkill and
# POSIX-semantics deletes.
bash scripts/wine-tests.sh
bash scripts/wine-tests.sh --wine10

# The program players run: the Windows executable, built with the static Qt
# for Windows (built once into a cache folder, then reused), played under Wine
# 8 at 96 and 120 DPI and under Wine 10, with stand-ins for FiveM's processes
# running, which it must stop; then, under each Wine, with FiveM in a prefix
# of its own, which it stops as the Linux build does before it cleans.
wait "$qt_build" || { tail -n 40 build/qt-windows.log; exit 1; }
cat build/qt-windows.log
bash scripts/build-exe.sh
# Built again from a copy at another path, it must come out byte for byte the same.
bash scripts/check-reproducible.sh
bash tests/e2e/player_run_exe_wine.sh build-exe/Tarvex-RPG-Cache-Cleaner.exe build-win/tests/stand_in.exe
# A Linux player's: the executable in a Wine prefix of its own finds FiveM in Steam's Proton prefix by itself.
bash tests/e2e/player_run_exe_proton.sh build-exe/Tarvex-RPG-Cache-Cleaner.exe
bash tests/e2e/player_run_exe_wine10.sh build-exe/Tarvex-RPG-Cache-Cleaner.exe build-win/tests/stand_in.exe
bash tests/e2e/player_run_exe_other_prefix.sh build-exe/Tarvex-RPG-Cache-Cleaner.exe build-win/tests/stand_in.exe
bash tests/e2e/player_run_exe_other_prefix.sh --wine10 build-exe/Tarvex-RPG-Cache-Cleaner.exe build-win/tests/stand_in.exe
# Under each Wine, a file system that stopped answering (the saved folder on
# it, a Steam library on it, or elsewhere on the machine) holds only the
# thread that looks: the window shows and answers, and Escape ends the program.
# Skipped (77) where FUSE or a mount namespace cannot be had.
for wine in "" --wine10; do
  bash tests/e2e/player_run_exe_stuck_fs.sh $wine build-exe/Tarvex-RPG-Cache-Cleaner.exe build/tests/stuck_fs ||
    [ $? -eq 77 ]
done
