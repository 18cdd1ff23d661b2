#!/usr/bin/env bash
# vellumo-cli convert keeps unedited pages as they are coded: the G4 pages of the sample go into
# the PDF as CCITT data and into a TIFF as copies, --reencode encodes them again, an edited page
# is encoded, a JPEG file's image leaves as the file's bytes; every output passes qpdf --check
# and tiffinfo -D when installed.
# Usage: passthrough.sh PATH/TO/vellumo-cli
set -uo pipefail
cli=$1
sample=$(cd "$(dirname "$0")/../.." && pwd)/samples/sample.tif  # pages 1-2 G4 one strip, 3 Deflate gray, 4 JPEG in strips
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
fail=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}
have() { command -v "$1" >/dev/null; }
pdfcheck() { if have qpdf; then qpdf --check "$2" >/dev/null 2>&1; check "$1: qpdf --check" 0 "$?"; fi; }
# Image dictionaries written by the encoder carry /EndOfLine; carried CCITT data do not.
encoded() { grep -a -c '/EndOfLine' "$1"; }

"$cli" convert --pdf-compression g4 "$sample" g4.pdf; check "G4 to PDF: exit" 0 "$?"
pdfcheck "G4 to PDF" g4.pdf
check "G4 pages carried, nothing encoded" 0 "$(encoded g4.pdf)"
"$cli" convert --reencode --pdf-compression g4 "$sample" re.pdf; check "--reencode: exit" 0 "$?"
pdfcheck "--reencode" re.pdf
check "--reencode: both bilevel pages encoded" 2 "$(encoded re.pdf)"
"$cli" convert --pdf-compression g4 --rotate 180 --pages 1,2 "$sample" rot.pdf; check "edited: exit" 0 "$?"
check "edited pages encoded" 2 "$(encoded rot.pdf)"
if have pdfimages; then
  check "carried pages decode like encoded ones" "$(pdfimages -list re.pdf | awk 'NR > 2 { print $4, $5, $6, $8 }')" \
    "$(pdfimages -list g4.pdf | awk 'NR > 2 { print $4, $5, $6, $8 }')"
  pdfimages -f 1 -l 1 g4.pdf a && pdfimages -f 1 -l 1 re.pdf b
  cmp -s a-000.pbm b-000.pbm; check "page 1: same pixels carried and encoded" 0 "$?"
fi

"$cli" convert "$sample" copy.tif; check "to TIFF: exit" 0 "$?"
if have tiffinfo; then
  check "to TIFF: tiffinfo -D clean" "" "$(tiffinfo -D copy.tif 2>&1 >/dev/null)"
  check "to TIFF: four pages" 4 "$(tiffinfo copy.tif 2>/dev/null | grep -c 'Image Width')"
fi

# An unedited JPEG-in-TIFF page of one strip goes to a JPEG file as its JPEG data; a quality
# asked for encodes it.
if have tiffcp && have tiffinfo; then
  tiffcp -c jpeg -r 100000 "$sample,3" j.tif
  strip=$(tiffinfo -s j.tif 2>/dev/null | awk '$1 == "0:" && /\[/ { gsub(/[][,]/, " "); print $2, $3; exit }')
  set -- $strip
  dd if=j.tif of=strip.bin bs=1 skip="$1" count="$2" status=none
  "$cli" convert j.tif j.jpg; check "JPEG page to JPEG: exit" 0 "$?"
  cmp -s <(tail -c +3 strip.bin) <(tail -c $(($2 - 2)) j.jpg); check "JPEG data kept" 0 "$?"
  "$cli" convert --quality 40 j.tif q.jpg; check "--quality: exit" 0 "$?"
  cmp -s <(tail -c +3 strip.bin) <(tail -c $(($2 - 2)) q.jpg); check "--quality encodes" 1 "$?"
fi

# A JPEG file's image goes to JPEG files and into a PDF with JPEG compression as the file's
# bytes; a quality asked for or an edit encodes it.
"$cli" convert --pages 4 "$sample" src.jpg; check "JPEG file made: exit" 0 "$?"
"$cli" convert src.jpg copy.jpg; check "JPEG file to JPEG: exit" 0 "$?"
cmp -s src.jpg copy.jpg; check "JPEG file copied byte for byte" 0 "$?"
"$cli" convert src.jpg src.jpg two.jpg; check "two JPEG files: exit" 0 "$?"
cmp -s src.jpg two_0001.jpg && cmp -s src.jpg two_0002.jpg; check "each page file a copy" 0 "$?"
"$cli" convert --quality 40 src.jpg q.jpg; check "JPEG file, --quality: exit" 0 "$?"
cmp -s src.jpg q.jpg; check "JPEG file, --quality encodes" 1 "$?"
"$cli" convert --rotate 180 src.jpg rot.jpg; check "JPEG file, edited: exit" 0 "$?"
cmp -s src.jpg rot.jpg; check "JPEG file, edited page encoded" 1 "$?"
"$cli" convert --pdf-compression jpeg src.jpg j.pdf; check "JPEG file to PDF: exit" 0 "$?"
pdfcheck "JPEG file to PDF" j.pdf
if have pdfimages; then
  pdfimages -j j.pdf img && cmp -s src.jpg img-000.jpg; check "JPEG file is the PDF's DCT data" 0 "$?"
fi

"$cli" convert --reencode=1 "$sample" x.pdf 2>/dev/null; check "--reencode takes no value" 2 "$?"
exit $fail
