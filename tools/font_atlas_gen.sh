#!/usr/bin/env bash
# Remakes frontend/ui/font_atlas_data.cpp from Inter Regular. Needs the Debian
# packages libfreetype-dev and fonts-inter; the normal build needs neither.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
font="${1:-/usr/share/fonts/opentype/inter/Inter-Regular.otf}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -I"$root" $(pkg-config --cflags freetype2) \
    "$root/tools/font_atlas_gen.cpp" -o "$tmp/font_atlas_gen" $(pkg-config --libs freetype2) -lz
"$tmp/font_atlas_gen" "$font" "$root/frontend/font_atlas_data.cpp"
