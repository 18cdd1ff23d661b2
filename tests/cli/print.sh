#!/usr/bin/env bash
# vellumo-cli print into PDF files (Qt Print Support, offscreen, no print server): the size,
# place and pixels of the printed pages, checked with poppler (pdfinfo, pdfimages, pdftoppm).
# Skips when vellumo-print (built with the GUI) or poppler is absent.
# Usage: print.sh PATH/TO/vellumo-cli
set -uo pipefail
cli=$1
if [ ! -x "$(dirname "$cli")/vellumo-print" ] && [ -z "${VELLUMO_PRINT:-}" ]; then
  echo "SKIP: vellumo-print not built"; exit 0
fi
for t in pdfinfo pdfimages pdftoppm python3; do
  command -v $t >/dev/null || { echo "SKIP: $t missing"; exit 0; }
done
export QT_QPA_PLATFORM=offscreen
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export XDG_RUNTIME_DIR=$tmp
fail=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}
near() {  # near NAME EXPECTED ACTUAL TOLERANCE
  if ! awk -v e="$2" -v a="$3" -v t="$4" 'BEGIN { d = e - a; if (d < 0) d = -d; exit !(d <= t) }'; then
    printf 'FAIL %s\n  expected: %s (+-%s)\n  actual:   %s\n' "$1" "$2" "$4" "$3"
    fail=1
  fi
}

# Gray PNG pages: NAME WIDTH HEIGHT VALUE DPI (0: no resolution stored).
python3 - <<'PY'
import struct, zlib
def png(name, w, h, value, dpi):
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    raw = b''.join(b'\0' + bytes([value]) * w for _ in range(h))
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0))
    if dpi:
        ppm = round(dpi / 0.0254)
        data += chunk(b'pHYs', struct.pack('>IIB', ppm, ppm, 1))
    data += chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
    open(name, 'wb').write(data)
png('a4.png', 2480, 3508, 0, 300)
png('land.png', 3000, 2000, 0, 200)
png('g64.png', 400, 300, 64, 100)
png('nodpi.png', 400, 300, 0, 0)
PY

# The bounding box of the dark pixels of page 1 rendered at 20 dpi: "left top right bottom".
bbox() {
  pdftoppm -f 1 -l 1 -r 20 -gray "$1" page >/dev/null 2>&1
  python3 - page-1.pgm <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
parts = d.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2]); px = parts[4]
xs, ys = [], []
for y in range(h):
    row = px[y * w:(y + 1) * w]
    for x in range(w):
        if row[x] < 100:
            xs.append(x); ys.append(y)
print(min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else print('none')
PY
}
ppi() { pdfimages -list "$1" | awk 'NR == 3 { print $13 "x" $14 }'; }
pages() { pdfinfo "$1" | awk '/^Pages:/ { print $2 }'; }

# An A4 page at 300 dpi, size mode 0 at top left: 8.27 x 11.69 inches from the margin corner.
"$cli" print --to-pdf a4.pdf --paper a3 --size-mode normal --position tl a4.png
check "a4: exit status" 0 "$?"
check "a4: one sheet" 1 "$(pages a4.pdf)"
check "a4: image at 300 ppi" "300x300" "$(ppi a4.pdf)"
check "a4: title" "a4.png Vellumo" "$(pdfinfo a4.pdf | sed -n 's/^Title: *//p')"
read -r l t r b <<<"$(bbox a4.pdf)"
near "a4: left at 1 in" 20 "$l" 1
near "a4: top at 1 in" 20 "$t" 1
near "a4: 8.27 in wide" 165.4 "$((r - l))" 1
near "a4: 11.69 in high" 233.9 "$((b - t))" 1

# Fit on Letter with 1-inch margins: a landscape page fills the width, centred vertically.
"$cli" print --to-pdf fit.pdf --paper letter land.png
check "fit: exit status" 0 "$?"
read -r l t r b <<<"$(bbox fit.pdf)"
near "fit: left margin" 20 "$l" 1
near "fit: right margin" 150 "$r" 1
near "fit: top" 66.7 "$t" 1
near "fit: bottom" 153.3 "$b" 1

# Gamma 2 maps 64 to 128 (the PDF may hold the pixels as JPEG: a small tolerance).
"$cli" print --to-pdf gamma.pdf --gamma 2 g64.png
pdftoppm -r 20 -gray -x 80 -y 80 -W 1 -H 1 gamma.pdf px >/dev/null 2>&1
near "gamma 2: 64 -> 128" 128 "$(od -An -tu1 -j $(($(wc -c <px-1.pgm) - 1)) px-1.pgm | tr -d ' ')" 2
"$cli" print --to-pdf gamma1.pdf g64.png
pdftoppm -r 20 -gray -x 80 -y 80 -W 1 -H 1 gamma1.pdf px1 >/dev/null 2>&1
near "gamma 1: unchanged" 64 "$(od -An -tu1 -j $(($(wc -c <px1-1.pgm) - 1)) px1-1.pgm | tr -d ' ')" 2

# Size mode 0 keeps the page's own resolution whatever the printer's (files without one are
# read as 300 dpi; a page of unknown resolution is checked in tests/printing).
"$cli" print --to-pdf own.pdf --dpi 600 --size-mode normal g64.png
check "normal size: the page's ppi" "100x100" "$(ppi own.pdf)"
"$cli" print --to-pdf nodpi.pdf --dpi 600 --size-mode normal nodpi.png
check "no resolution in the file: 300 ppi" "300x300" "$(ppi nodpi.pdf)"

# A printer coarser than the page: the page is resampled to the device's pixels first.
"$cli" print --to-pdf coarse.pdf --dpi 72 --paper a3 --size-mode normal --position tl a4.png
check "coarse printer: device-sized pixels" "595x841" "$(pdfimages -list coarse.pdf | awk 'NR == 3 { print $4 "x" $5 }')"
check "coarse printer: 72 ppi" "72x72" "$(ppi coarse.pdf)"

# Three pages, one job of three sheets; a page list chooses some of them.
"$cli" print --to-pdf three.pdf land.png g64.png nodpi.png
check "three pages: sheets" 3 "$(pages three.pdf)"
"$cli" print --to-pdf two.pdf --pages 3,1 land.png g64.png nodpi.png
check "page list: sheets" 2 "$(pages two.pdf)"

# Errors: a bad option (2), a page list beyond the pages (2), an unreadable file (1).
"$cli" print --to-pdf x.pdf --position middle g64.png 2>/dev/null; check "bad position" 2 "$?"
"$cli" print --to-pdf x.pdf --pages 5 g64.png 2>/dev/null; check "page list beyond" 2 "$?"
echo "not an image" >bad.png
"$cli" print --to-pdf x.pdf bad.png 2>/dev/null; check "unreadable file" 1 "$?"
exit $fail
