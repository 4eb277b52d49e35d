#!/bin/bash
# The print quality of every colour model of a PPD on a photo-like page:
#     bash scripts/ppd-quality.sh BUILD [PPD] [HALFTONING]
# The test set's photo (imaging_samples images) on an A4 PDF, rendered by
# Ghostscript at 300 dpi with each ColorModel's setpagedevice code from the
# PPD (default: BUILD's inkcolor.ppd) and the Halftoning choice (default
# Ordered), through the filter, back to a picture with `inkband render`, and
# measured against Ghostscript's own 8-bit RGB rendering of the page (gray
# for the black models) with
# imaging_samples' blurred error (x 1e4, sigma 1.5, the ink of red, green and
# blue summed; docs/imaging.md).  Prints a Markdown table.
set -euo pipefail
build=$(cd "$1" && pwd)
ppd=${2:-$build/tools/cups/ppd/inkcolor.ppd}
halftoning=${3:-Ordered}
filter=$build/tools/cups/rastertoinkband
cli=$build/tools/cli/inkband
samples=$build/tests/imaging/imaging_samples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$samples" images "$work"
# The photo as a PostScript image 7 inches wide, made into a PDF.
python3 - "$work/photo.ppm" "$work/photo.ps" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
magic, w, h, maxval, pixels = data.split(maxsplit=4)
w, h = int(w), int(h)
with open(sys.argv[2], 'w') as out:
    out.write('%!PS\n<< /PageSize [595 842] >> setpagedevice\n'
              f'/row {w * 3} string def\n50 150 translate 504 504 scale\n'
              f'{w} {h} 8 [{w} 0 0 -{h} 0 {h}] {{ currentfile row readhexstring pop }} false 3 colorimage\n')
    hexed = pixels[:w * h * 3].hex()
    for i in range(0, len(hexed), 120):
        out.write(hexed[i:i + 120] + '\n')
    out.write('showpage\n')
PY
ps2pdf -sPAPERSIZE=a4 "$work/photo.ps" "$work/photo.pdf"
gsargs=(-q -dBATCH -dNOPAUSE -dSAFER -sPAPERSIZE=a4 -dFIXEDMEDIA -r300)
gs "${gsargs[@]}" -sDEVICE=png16m -sOutputFile="$work/page.png" "$work/photo.pdf"
gs "${gsargs[@]}" -sDEVICE=pnggray -sOutputFile="$work/page-gray.png" "$work/photo.pdf"
read -r width height < <(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$work/page.png")

code_of() { # option choice: the PPD's code of the choice
    sed -n "s|^\*$1 $2/[^:]*: \"\(.*\)\"\$|\1|p" "$ppd"
}
halftone_code=$(code_of Halftoning "$halftoning")
echo "| ColorModel | configuration | blurred error x 1e4 |"
echo "|---|---|---:|"
for model in $(sed -n 's|^\*ColorModel \([A-Za-z0-9]*\)/.*|\1|p' "$ppd"); do
    gs "${gsargs[@]}" -sDEVICE=cups -dQUIET -sOutputFile="$work/$model.ras" \
        -c "$(code_of ColorModel "$model") $halftone_code" -f "$work/photo.pdf"
    "$filter" 1 user photo 1 "" "$work/$model.ras" >"$work/$model.prn" 2>"$work/$model.log"
    config=$(sed -n 's/.*configuration \([A-Z][0-9]\).*/\1/p' "$work/$model.log" | head -n 1)
    rm -rf "$work/render"
    "$cli" render -q --config "$config" --width "$width" --height "$height" "$work/$model.prn" -o "$work/render" 2>/dev/null ||
        "$cli" render --config "$config" --width "$width" --height "$height" "$work/$model.prn" -o "$work/render" >/dev/null
    # Black prints the page's gray.
    page=$work/page.png
    [[ $config == S* ]] && page=$work/page-gray.png
    error=$("$samples" error "$page" "$work/render/page-001-preview.png" | awk '$1 == "sum" { print $2 }')
    echo "| $model | $config | $error |"
done
