#!/usr/bin/env bash
# Checks that the Windows executable is reproducible wherever it is built:
# that it holds no path of this machine, and that building it again from a
# copy of the sources made now, at another path, as another machine's clone
# would be (every file with a new time), against the static Qt at another
# path, as another builder's home would hold it, gives the same bytes. Run
# after scripts/build-exe.sh, whose build-exe/ is the first build.
#
#   bash scripts/check-reproducible.sh              Qt copied to the other path
#   bash scripts/check-reproducible.sh --rebuild-qt  Qt built again there, from
#                                                    its source (as long as Qt's
#                                                    first build)
set -euo pipefail
cd "$(dirname "$0")/.."
first=build-exe/Tarvex-RPG-Cache-Cleaner.exe
[[ -f "$first" ]] || { echo "check-reproducible: no $first; run scripts/build-exe.sh first" >&2; exit 1; }

# No path of this machine may be in the bytes, which would then depend on
# where they were built: Qt's folder, the folder Qt was compiled in, this
# clone, the builder's home. Qt's own file names (__FILE__) read as under /qt.
qt=$(bash scripts/qt-windows.sh --prefix)
python3 - "$first" "$qt" "$qt.work" "$PWD" "$HOME/" <<'EOF_PY'
import sys
exe, paths = sys.argv[1], sys.argv[2:]
data = open(exe, "rb").read()
found = [p for p in paths if p.encode() in data or p.encode("utf-16-le") in data]
for p in found:
    print(f"check-reproducible: {exe} holds a path of this machine: {p}", file=sys.stderr)
sys.exit(1 if found else 0)
EOF_PY

copy=$(mktemp -d /tmp/tarvex-reproducible.XXXXXX)
# The other builder's cache folder, where scripts/qt-windows.sh looks for Qt.
cache=$(mktemp -d /tmp/tarvex-reproducible-cache.XXXXXX)
trap 'rm -rf "$copy" "$cache"' EXIT
if [[ "${1:-}" != --rebuild-qt ]]; then
  mkdir -p "$cache/tarvex"
  cp -a "$qt" "$cache/tarvex/"
fi
# The working tree's files, tracked or new, as they are now (not only what is
# committed); tar --touch gives each the time of the copy.
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - --touch -C "$copy"
XDG_CACHE_HOME=$cache bash "$copy/scripts/build-exe.sh" >/dev/null
second=$copy/build-exe/Tarvex-RPG-Cache-Cleaner.exe

sum() { sha256sum "$1" | cut -d' ' -f1; }
echo "check-reproducible: $(sum "$first")  $first"
echo "check-reproducible: $(sum "$second")  (built again in $copy, with Qt in $cache)"
if ! cmp -s "$first" "$second"; then
  # Offsets are counted from 1; x86_64-w64-mingw32-objdump -p shows the headers.
  echo "check-reproducible: the two builds differ in $(cmp -l "$first" "$second" | wc -l) bytes, first at:" >&2
  cmp -l "$first" "$second" | head -n 5 >&2
  exit 1
fi
echo "check-reproducible: the same bytes"
