#!/usr/bin/env bash
# Renders the program's PNG icons from packaging/poloha.svg (run after
# changing the drawing; the PNG files are kept in the repository so that the
# build needs no renderer). Needs rsvg-convert (package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../packaging"
for size in 48 256; do
  rsvg-convert -w "$size" -h "$size" poloha.svg -o "poloha-$size.png"
done
