#!/bin/sh
# Renders icons/icon.svg into the committed PNG sizes and the .ico file. Needs rsvg-convert
# (librsvg2-bin) and icotool (icoutils); run it after changing the drawing.
set -eu
cd "$(dirname "$0")/../icons"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" icon.svg -o "sizes/icon-$size.png"
done
cp sizes/icon-256.png icon.png
icotool -c -o icon.ico sizes/icon-16.png sizes/icon-24.png sizes/icon-32.png \
  sizes/icon-48.png sizes/icon-64.png sizes/icon-128.png -r sizes/icon-256.png
