#!/usr/bin/env bash
# Builds the program players run: one statically linked Windows executable,
# build-exe/Tarvex-RPG-Cache-Cleaner.exe, with MinGW-w64 and a static Qt built
# from Debian's Qt source (scripts/qt-windows.sh builds it the first time,
# which takes long: see Releasing in README.md; later builds reuse it). Then
# checks what it made: a stripped
# GUI program with the shield icon that needs no DLL but Windows' own; and
# prints its path, size and SHA-256.
set -euo pipefail
cd "$(dirname "$0")/.."
# Installs what the build needs, then Qt unless it is there already.
bash scripts/qt-windows.sh
qt=$(bash scripts/qt-windows.sh --prefix)

started=$SECONDS
build="build-exe"
exe=$build/Tarvex-RPG-Cache-Cleaner.exe
# CMake keeps the Qt a build folder was first made with: a folder made with
# another Qt (before a change of Qt's options) starts afresh.
if [[ -f "$build/CMakeCache.txt" ]] && ! grep -qxF "Qt6_DIR:PATH=$qt/lib/cmake/Qt6" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
# The exe preset (CMakePresets.json) has the build's settings. Qt was compiled
# with a section per function, and its static libraries link with
# --gc-sections, so the parts of Qt the program never calls are dropped; the
# preset compiles the engine, which links no Qt, the same way, and strips the
# result (-s). Qt's toolchain file, whose place only the Qt script knows, sets
# up Qt and chains the project's MinGW-w64 toolchain (which links everything
# statically).
cmake --preset exe -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" >/dev/null
cmake --build --preset exe -j"$(nproc)"

fail() { echo "build-exe: $*" >&2; exit 1; }
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -qE '^Subsystem\s+0+2\s' <<<"$headers" || fail "$exe is not a GUI program"
x86_64-w64-mingw32-objdump -t "$exe" | grep -q "no symbols" || fail "$exe is not stripped"
# Only DLLs that every Windows 10 has; nothing from MinGW or Qt beside the program.
# (api-ms-win-core-* are Windows' own API sets, there since Windows 8.)
windows_dlls='api-ms-win-core-[a-z0-9-]+|advapi32|authz|comctl32|comdlg32|d3d9|d3d11|dwmapi|dxgi|gdi32|imm32|kernel32|mpr|msvcrt|netapi32|ntdll|ole32|oleaut32|setupapi|shcore|shell32|shlwapi|user32|userenv|uxtheme|version|winmm|ws2_32|wtsapi32'
imports=$(awk '/DLL Name:/ {print $3}' <<<"$headers" | sort -uf)
unknown=$(grep -viE "^($windows_dlls)\.dll$" <<<"$imports" || true)
[[ -z "$unknown" ]] || fail "$exe needs DLLs that Windows does not have: $unknown"
resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc)
grep -q "RT_GROUP_ICON" <<<"$resources" && (($(grep -c "RT_ICON" <<<"$resources") == 6)) ||
  fail "$exe lacks its icon in six sizes"
grep -q "RT_MANIFEST" <<<"$resources" && grep -q "VERSIONINFO" <<<"$resources" ||
  fail "$exe lacks its manifest or version resource"

# The SHA-256 is what the community's staff post with each release, so that
# anyone can check a copy passed around: two builds of one commit give the
# same bytes (scripts/check-reproducible.sh).
size=$(stat -c %s "$exe")
sha256=$(sha256sum "$exe" | cut -d' ' -f1)
echo "Windows executable: $exe"
echo "  $((size / 1024 / 1024)).$((size / 1024 % 1024 * 10 / 1024)) MB, SHA-256 $sha256"
echo "  built in $((SECONDS - started)) s; imports only $(tr '\n' ' ' <<<"$imports")"
