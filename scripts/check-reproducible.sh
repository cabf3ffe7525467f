#!/usr/bin/env bash
# Checks that the Windows executable is reproducible: builds it again from a
# copy of the sources made now, at another path, as another machine's clone
# would be (every file with a new time), and compares the two executables'
# bytes. Run after scripts/build-exe.sh, whose build-exe/ is the first build.
set -euo pipefail
cd "$(dirname "$0")/.."
first=build-exe/Tarvex-RPG-Cache-Cleaner.exe
[[ -f "$first" ]] || { echo "check-reproducible: no $first; run scripts/build-exe.sh first" >&2; exit 1; }

copy=$(mktemp -d /tmp/tarvex-reproducible.XXXXXX)
trap 'rm -rf "$copy"' EXIT
# The working tree's files, tracked or new, as they are now (not only what is
# committed); tar --touch gives each the time of the copy.
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - --touch -C "$copy"
bash "$copy/scripts/build-exe.sh" >/dev/null
second=$copy/build-exe/Tarvex-RPG-Cache-Cleaner.exe

sum() { sha256sum "$1" | cut -d' ' -f1; }
echo "check-reproducible: $(sum "$first")  $first"
echo "check-reproducible: $(sum "$second")  (built again in $copy)"
if ! cmp -s "$first" "$second"; then
  # Offsets are counted from 1; x86_64-w64-mingw32-objdump -p shows the headers.
  echo "check-reproducible: the two builds differ in $(cmp -l "$first" "$second" | wc -l) bytes, first at:" >&2
  cmp -l "$first" "$second" | head -n 5 >&2
  exit 1
fi
echo "check-reproducible: the same bytes"
