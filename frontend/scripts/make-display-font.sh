#!/usr/bin/env bash
# Regenerates public/fonts/Olney-Light.{woff2,woff}, the display face, from DejaVu
# Sans ExtraLight (fonts-dejavu-extra; free licence, see the package's copyright),
# cut down to Latin text so that it stays small. Needs python3-fonttools and
# python3-brotli. The output is committed; the build does not run this.
set -euo pipefail
cd "$(dirname "$0")/.."
source_font=/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf
ranges="U+0020-007E,U+00A0-017F,U+2010-2027,U+2030-203A,U+20AC,U+2122,U+2190-2193,U+2212"
for flavor in woff2 woff; do
  /usr/bin/python3 -m fontTools.subset "$source_font" --unicodes="$ranges" --flavor="$flavor" \
    --layout-features='kern,liga' --name-IDs='*' --notdef-outline \
    --output-file="public/fonts/Olney-Light.$flavor"
done
ls -l public/fonts
