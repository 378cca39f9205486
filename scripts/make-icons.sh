#!/usr/bin/env bash
# Makes the three app icons in web/assets from the vector source web-src/icon.svg: rendered with
# rsvg-convert (Debian's librsvg2-bin), then flattened to opaque RGB, since home-screen icons
# must not be transparent. Run it again after changing the design and commit the PNGs: the agent
# serves them compiled in, so the build itself does not need rsvg-convert.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v rsvg-convert >/dev/null || { echo "make-icons: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }
command -v node >/dev/null || { echo "make-icons: node is missing (apt-get install nodejs)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

make_icon() { # size output-name
  rsvg-convert --width "$1" --height "$1" web-src/icon.svg --output "$tmp/$2"
  node scripts/png-flatten.mjs "$tmp/$2" "web/assets/$2"
  echo "web/assets/$2 (${1}x$1)"
}

make_icon 192 app-icon-192.png
make_icon 512 app-icon-512.png
make_icon 180 apple-touch-icon.png
