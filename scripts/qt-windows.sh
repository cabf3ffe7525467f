#!/usr/bin/env bash
# Builds a static Qt for 64-bit Windows from Debian's own Qt source, with
# MinGW-w64, and installs it into a cache folder outside the clone, where the
# next run finds it again. Debian's host Qt (moc, rcc, uic) serves as the host
# tools, so the source is fetched at exactly the version of qt6-base-dev.
#
#   bash scripts/qt-windows.sh            build it unless it is already there
#   bash scripts/qt-windows.sh --prefix   only print where it is (or would be)
#
# The folder's name carries the Qt version and a digest of the options and the
# toolchain, so a change of either builds a new Qt beside the old one. The first
# build takes long (see Releasing in README.md); an interrupted one resumes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Only what the program uses: Core, Gui and Widgets, the Windows platform
# plugin and the Windows styles, PNG images. Every feature left out is build
# time saved on every fresh machine and bytes saved in the executable.
qt_options=(
  -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_BUILD_TYPE=MinSizeRel
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  # Modules the program does not link.
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_testlib=OFF
  # Drawing is done by the raster engine: no OpenGL, no Vulkan, no Direct2D plugin.
  # Text is drawn through GDI: without Direct2D, Qt leaves out its DirectWrite
  # font database, which the platform plugin would still ask for.
  # Debian's source lacks wintab.h, which the tablet support needs.
  -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF
  -DFEATURE_directwrite3=OFF -DFEATURE_tabletevent=OFF
  # The embedded pictures are PNG; text is never read or written as Markdown or ODF.
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
  -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_textodfwriter=OFF
  -DFEATURE_pdf=OFF
  # Windows programs get the Windows styles; Fusion is never asked for.
  -DFEATURE_style_fusion=OFF
  # Bundled third-party code only: nothing is taken from the build machine.
  -DFEATURE_zstd=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF
  -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF
  # No install path written into QtCore: a static Qt otherwise keeps its
  # prefix (the builder's home) in every program, whose bytes then depend on
  # where Qt was built.
  -DFEATURE_relocatable=ON
  # QtCore embeds the MIME database gzipped. CMake's own archiver writes the
  # time of the build into the gzip header; Qt's Perl script, chosen by this,
  # writes none.
  -DQT_AVOID_CMAKE_ARCHIVING_API=ON
)
# Qt's own file names (its __FILE__ texts) are written as if Qt's source and
# build folders lay under /qt, wherever they are: two machines' Qt give the
# same bytes. The map is part of the folder's digest below.
qt_work_map=/qt
# Qt's own gc_binaries feature, on for a static build, compiles Qt's modules
# with a section per function and links every program built against Qt with
# --gc-sections, so the parts of Qt the program never calls are dropped.

qt_version() { dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true; }

prefix_for() {
  local version=$1 digest
  digest=$( { printf '%s\n' "$version" "${qt_options[@]}" "$qt_work_map"; cat "$root/cmake/mingw-w64.cmake"; } |
            sha256sum | cut -c1-12)
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/tarvex/qt-${version%%+*}-mingw64-static-$digest"
}

if [[ "${1:-}" == "--prefix" ]]; then
  [[ -n "$(qt_version)" ]] || bash scripts/deps.sh exe >&2
  prefix_for "$(qt_version)"
  exit 0
fi

bash scripts/deps.sh exe
version=$(qt_version)
prefix=$(prefix_for "$version")
if [[ -f "$prefix/.complete" ]]; then
  echo "Static Qt for Windows: reusing $prefix"
  exit 0
fi

started=$SECONDS
work="$prefix.work"
mkdir -p "$work"
echo "Static Qt for Windows: building Qt $version into $prefix (long: see Releasing in README.md)."

# The source of the installed qt6-base-dev, from Debian's source archive.
src=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
if [[ -z "$src" ]]; then
  if ! apt-get source --print-uris -qq "qt6-base=$version" 2>/dev/null | grep -q "\.dsc"; then
    echo "Adding Debian's source archive (deb-src) for the machine's suites."
    sources=/etc/apt/sources.list.d/debian.sources
    [[ -f $sources ]] || { echo "No $sources to take the suites from." >&2; exit 1; }
    sed 's/^Types: deb$/Types: deb-src/' "$sources" > /etc/apt/sources.list.d/tarvex-deb-src.sources
    apt-get update -qq
  fi
  (cd "$work" && apt-get source -qq "qt6-base=$version" >/dev/null)
  src=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
fi

# Qt remembers the toolchain file it was built with and hands it on to the
# programs built against it: keep a copy beside the installed Qt.
mkdir -p "$prefix"
cp "$root/cmake/mingw-w64.cmake" "$prefix/mingw-w64.cmake"

echo "Configuring ($(date +%T))"
cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64.cmake" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
  -DCMAKE_C_FLAGS="-ffile-prefix-map=$work=$qt_work_map" \
  -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$work=$qt_work_map" \
  "${qt_options[@]}" > "$work/configure.log" 2>&1 ||
  { tail -n 40 "$work/configure.log"; exit 1; }

echo "Building ($(date +%T))"
# Ninja's own progress is one line per step: keep only every hundredth.
set +e
cmake --build "$work/build" -j"$(nproc)" 2>&1 | tee "$work/build.log" |
  grep --line-buffered -E '^\[[0-9]*00/|error:|FAILED'
status=${PIPESTATUS[0]}
set -e
((status == 0)) || { tail -n 40 "$work/build.log"; exit 1; }
cmake --install "$work/build" > "$work/install.log" 2>&1

touch "$prefix/.complete"
rm -rf "$work"
echo "Static Qt for Windows: built in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s, in $prefix"
