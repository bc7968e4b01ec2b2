#!/usr/bin/env bash
# Regenerates the monochrome icon pictures of public/images/ (black shapes on a
# transparent ground; the interface tints them with CSS filters). Needs ImageMagick.
# The output is committed; the build does not run this.
set -euo pipefail
cd "$(dirname "$0")/../public/images"
im=$(command -v convert-im6.q16 || command -v convert)
icon() { # name, draw commands...
  local name=$1; shift
  "$im" -size 128x128 xc:none -fill none -stroke black -strokewidth 8 "$@" -define png:exclude-chunks=date,time "$name"
}
# Deck types.
icon vinyl.png -draw "circle 64,64 64,8" -strokewidth 3 -draw "circle 64,64 64,24" -draw "circle 64,64 64,36" \
  -fill black -stroke none -draw "circle 64,64 64,50"
icon cd.png -draw "circle 64,64 64,8" -strokewidth 4 -draw "circle 64,64 64,44" \
  -fill black -stroke none -draw "circle 64,64 64,58"
icon controller.png -draw "roundrectangle 6,28 122,100 10,10" -draw "circle 38,64 38,44" -draw "circle 90,64 90,44" \
  -strokewidth 6 -draw "line 64,40 64,88"
icon computer.png -draw "roundrectangle 20,20 108,84 6,6" -draw "line 6,104 122,104" -draw "line 50,94 78,94"
# Frame and about box.
icon chevron.png -draw "stroke-linejoin round stroke-linecap round polyline 30,24 64,64 30,104 polyline 66,24 100,64 66,104"
icon list.png -draw "line 40,28 116,28" -draw "line 40,64 116,64" -draw "line 40,100 116,100" \
  -fill black -stroke none -draw "circle 16,28 16,36" -draw "circle 16,64 16,72" -draw "circle 16,100 16,108"
icon setting.png -strokewidth 14 -draw "circle 64,64 64,30" -strokewidth 16 \
  -draw "line 64,6 64,24" -draw "line 64,104 64,122" -draw "line 6,64 24,64" -draw "line 104,64 122,64" \
  -draw "line 23,23 36,36" -draw "line 92,92 105,105" -draw "line 23,105 36,92" -draw "line 92,36 105,23"
icon play.png -fill black -stroke none -draw "polygon 30,14 112,64 30,114"
icon info.png -draw "circle 64,64 64,8" -fill black -stroke none -draw "circle 64,38 64,45" -draw "rectangle 58,56 70,98"
icon documentation.png -draw "polygon 24,8 84,8 106,30 106,120 24,120" -strokewidth 6 \
  -draw "line 42,52 88,52" -draw "line 42,72 88,72" -draw "line 42,92 88,92"
icon donation.png -fill black -stroke none \
  -draw "path 'M64,112 L18,64 C0,44 14,14 40,14 C52,14 60,22 64,30 C68,22 76,14 88,14 C114,14 128,44 110,64 Z'"
icon warning.png -strokewidth 10 -draw "polygon 64,10 122,114 6,114" -fill black -stroke none \
  -draw "rectangle 58,42 70,84" -draw "circle 64,98 64,104"
# Product marks: the wordmark's initials.
text_mark() { # name, text, width
  "$im" -background none -fill black -font DejaVu-Sans-Bold -pointsize 96 label:"$2" -trim +repage \
    -define png:exclude-chunks=date,time "$1"
}
text_mark TKM_logo_T.png T
text_mark TKM_logo_KM.png KM
text_mark TKM_logo.png TKM
# The artist mark shown in the about box.
"$im" -background none -fill "#0ea5e9" -font DejaVu-Sans-Bold -pointsize 72 label:"TKM\nLIVE" -gravity center \
  -trim +repage -define png:exclude-chunks=date,time Morvane_logo_officiel_transparent.png
# Playlist editor.
icon plus.png -strokewidth 14 -draw "line 64,16 64,112" -draw "line 16,64 112,64"
icon open.png -draw "stroke-linejoin round polyline 8,104 8,24 48,24 60,38 108,38 108,56" \
  -draw "stroke-linejoin round polygon 8,104 30,56 122,56 100,104"
icon save.png -draw "stroke-linejoin round polygon 12,12 96,12 116,32 116,116 12,116" \
  -draw "rectangle 36,12 88,44" -draw "rectangle 32,72 96,116"
icon undo.png -draw "stroke-linejoin round polyline 40,44 88,44 88,44 95,45 102,48 108,52 112,58 115,65 116,72 115,79 112,86 108,92 102,96 95,99 88,100 88,100 36,100" \
  -fill black -stroke none -draw "polygon 8,44 44,16 44,72"
icon redo.png -draw "stroke-linejoin round polyline 88,44 40,44 40,44 33,45 26,48 20,52 16,58 13,65 12,72 13,79 16,86 20,92 26,96 33,99 40,100 40,100 92,100" \
  -fill black -stroke none -draw "polygon 120,44 84,16 84,72"
icon link.png -strokewidth 12 -draw "stroke-linecap round line 50,78 78,50" -strokewidth 10 \
  -draw "roundrectangle 10,56 68,88 16,16" -draw "roundrectangle 60,40 118,72 16,16" -distort SRT -45
icon move.png -fill black -stroke none -draw "circle 44,24 44,34" -draw "circle 84,24 84,34" \
  -draw "circle 44,64 44,74" -draw "circle 84,64 84,74" -draw "circle 44,104 44,114" -draw "circle 84,104 84,114"
icon stop.png -fill black -stroke none -draw "roundrectangle 20,20 108,108 10,10"
icon rec.png -draw "circle 64,64 64,10" -fill black -stroke none -draw "circle 64,64 64,34"
icon trash.png -draw "line 12,28 116,28" -draw "stroke-linejoin round polyline 48,28 48,12 80,12 80,28" \
  -draw "stroke-linejoin round polygon 24,28 104,28 96,118 32,118" -strokewidth 6 \
  -draw "line 52,48 52,98" -draw "line 76,48 76,98"
# The sample track's picture in the setup view: a small square cover.
"$im" -size 160x160 gradient:"#0ea5e9"-"#7c3aed" -fill white -font DejaVu-Sans-Bold -pointsize 44 \
  -gravity center -annotate 0 "TKM" -strip -quality 80 Morvane.jpg
