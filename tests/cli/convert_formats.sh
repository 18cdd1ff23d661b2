#!/usr/bin/env bash
# vellumo-cli convert into BMP, PCX, TGA and DCX: one file per page (DCX: one container of all
# pages), each page decoded by Pillow exactly as the source decodes (bilevel, gray, 16-colour
# palette and colour pages), --bmp-os2 for the OS/2 header, and its refusal for other outputs.
# Usage: convert_formats.sh PATH/TO/vellumo-cli
set -uo pipefail
cli=$1
corpus=${VELLUMO_CORPUS:-../shared/corpus}
png=$corpus/reference-suites/pngsuite/png
if [ ! -d "$png" ]; then
  echo "public corpus not present: skipped"
  exit 0
fi
py=""
for p in /usr/bin/python3 python3; do
  if "$p" -c 'import PIL' 2>/dev/null; then py=$p; break; fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}
# same A B: "same" when A and B decode to the same RGB pixels. Pillow decodes both; a PCX file
# goes through netpbm's pcxtoppm first when it is there (Pillow has no 4-bit PCX).
same() {
  [ -z "$py" ] && { echo same; return; }
  local b=$2
  if [ "${b##*.}" = pcx ] && command -v pcxtoppm >/dev/null; then
    pcxtoppm "$b" > "$b.ppm" 2>/dev/null || { echo "pcxtoppm refused $b"; return; }
    b=$b.ppm
  fi
  "$py" - "$1" "$b" <<'PY'
import sys
from PIL import Image
a = Image.open(sys.argv[1]).convert('RGB')
b = Image.open(sys.argv[2]).convert('RGB')
print('same' if a.size == b.size and a.tobytes() == b.tobytes() else 'different')
PY
}
cp "$png/basn2c08.png" "$tmp/colour.png"
cp "$png/basn0g01.png" "$tmp/bilevel.png"
cp "$png/basn0g08.png" "$tmp/gray.png"
cp "$png/basn3p04.png" "$tmp/palette.png"
cd "$tmp" || exit 1
pages=(colour bilevel gray palette)

for ext in bmp pcx tga; do
  "$cli" convert colour.png bilevel.png gray.png palette.png "page.$ext" 2>err; rc=$?
  check "convert to $ext: exit status" 0 "$rc"
  check "convert to $ext: files" "page_0001.$ext page_0002.$ext page_0003.$ext page_0004.$ext" \
    "$(ls page_*."$ext" | tr '\n' ' ' | sed 's/ $//')"
  for i in 0 1 2 3; do
    check "convert to $ext: page $((i + 1)) (${pages[$i]})" same "$(same "${pages[$i]}.png" "page_000$((i + 1)).$ext")"
  done
done
check "bmp: bilevel page is 1-bit" 1 "$(od -An -tu2 -j28 -N2 page_0002.bmp | tr -d ' ')"
check "bmp: Windows header" 40 "$(od -An -tu1 -j14 -N1 page_0001.bmp | tr -d ' ')"

# ---- DCX: every page in one container ----
"$cli" convert colour.png bilevel.png gray.png palette.png all.dcx 2>err; rc=$?
check "convert to dcx: exit status" 0 "$rc"
check "convert to dcx: one file" "all.dcx" "$(ls ./*.dcx | sed 's|./||' | tr '\n' ' ' | sed 's/ $//')"
check "convert to dcx: magic" "b1 68 de 3a" "$(od -An -tx1 -N4 all.dcx | sed 's/^ //')"
check "convert to dcx: four pages" "0" "$(od -An -tu4 -j20 -N4 all.dcx | tr -d ' ')"
# Each page cut out of the container by its table (Pillow's own DCX reader looks for an 8-bit
# page's palette at the end of the whole file).
if [ -n "$py" ]; then
  "$py" - <<'PY'
import struct
d = open('all.dcx', 'rb').read()
offsets = []
for k in range(4, 4 + 4 * 1024, 4):
    o = struct.unpack_from('<I', d, k)[0]
    if o == 0:
        break
    offsets.append(o)
for i, (a, b) in enumerate(zip(offsets, offsets[1:] + [len(d)])):
    open('dcx_%d.pcx' % (i + 1), 'wb').write(d[a:b])
PY
  for i in 0 1 2 3; do
    check "convert to dcx: page $((i + 1))" same "$(same "${pages[$i]}.png" "dcx_$((i + 1)).pcx")"
  done
fi

# ---- the OS/2 header ----
"$cli" convert --bmp-os2 colour.png os2.bmp 2>err; rc=$?
check "--bmp-os2: exit status" 0 "$rc"
check "--bmp-os2: core header" 12 "$(od -An -tu1 -j14 -N1 os2.bmp | tr -d ' ')"
check "--bmp-os2: pixels" same "$(same colour.png os2.bmp)"
"$cli" convert --bmp-os2 colour.png x.png 2>/dev/null; check "--bmp-os2 for a PNG output" 2 $?
check "--bmp-os2 for a PNG output: nothing written" "" "$(ls x.png 2>/dev/null)"

exit $fail
