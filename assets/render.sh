#!/usr/bin/env bash
# Renders the artwork's PNG files from their SVG sources (needs rsvg-convert
# from librsvg2-bin and the Lato fonts from fonts-lato). The PNG files are
# kept in the repository; the build embeds them in the program.
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert -w 160 -h 170 -f png -o shield.png shield.svg
rsvg-convert -w 370 -h 359 -f png -o logo.png logo.svg
