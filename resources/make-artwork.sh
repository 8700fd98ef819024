#!/bin/sh
# Redraws the maker's logo and the application icons from nothing but shapes
# and a system font. The PNGs are committed; run this only to change them.
# Needs ImageMagick 6 and the Lato font (fonts-lato).
set -eu
cd "$(dirname "$0")"
# Debian's ImageMagick: a "convert" earlier on the PATH may be something else.
IM=/usr/bin/convert
FONT=/usr/share/fonts/truetype/lato/Lato-Black.ttf
BLUE='#1d4e89' ORANGE='#f28c28' SKY='#5fa8d3'
# No time chunks, so redrawing unchanged art gives identical files.
OUT="-depth 8 -strip -define png:exclude-chunks=date,time"

# The mark: a ring with a tail, a "Q", around a lens.
mark() {
    "$IM" -size 512x512 xc:none \
        -fill none -stroke "$BLUE" -strokewidth 44 -draw "circle 256,236 256,101" \
        -stroke "$ORANGE" -strokewidth 44 -draw "stroke-linecap round line 324,308 394,378" \
        -stroke none -fill "$SKY" -draw "circle 256,236 256,176" \
        "$1"
}

# The logo, twice the size of the About window's 302 x 262 image area so it
# stays sharp on high-density screens.
"$IM" -size 604x524 xc:none \
    -fill none -stroke "$BLUE" -strokewidth 44 -draw "circle 302,190 302,55" \
    -stroke "$ORANGE" -strokewidth 44 -draw "stroke-linecap round line 370,262 440,332" \
    -stroke none -fill "$SKY" -draw "circle 302,190 302,130" \
    -font "$FONT" -pointsize 104 -fill "$BLUE" -gravity north -annotate +0+372 'Quenvale' \
    $OUT Quenvale_Logo.png

# The application icon: the mark on a light rounded tile, readable on dark
# and light panels alike.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mark "$tmp/mark.png"
"$IM" -size 512x512 xc:none -fill '#f4f7fb' -stroke '#c9d6e6' -strokewidth 8 \
    -draw "roundrectangle 16,16 495,495 96,96" \
    \( "$tmp/mark.png" -resize 440x440 \) -gravity center -geometry +0+10 -composite \
    "$tmp/icon.png"
for size in 48 64 128 256; do
    mkdir -p "icons/hicolor/${size}x${size}/apps"
    "$IM" "$tmp/icon.png" -filter Lanczos -resize "${size}x${size}" $OUT \
        "icons/hicolor/${size}x${size}/apps/com.quenvale.lunetra.png"
done
