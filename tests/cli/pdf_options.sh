#!/usr/bin/env bash
# vellumo-cli convert to PDF with the PDF options: page sizes by the paper item and the
# auto-rotate rule, the compression per page, the document information (a Chinese title
# included), and usage errors. Checked with qpdf and poppler when they are installed.
# Usage: pdf_options.sh PATH/TO/vellumo-cli
set -uo pipefail
cli=$1
sample=$(cd "$(dirname "$0")/../.." && pwd)/samples/sample.tif  # 2 bilevel, 1 gray, 1 colour page, 1240 x 1754 and 827 x 1169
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
sizes() { pdfinfo -f 1 -l 99 "$1" | sed -n 's/^Page *[0-9]* size: *\([0-9.]* x [0-9.]*\) pts.*/\1/p' | tr '\n' ',' | sed 's/,$//'; }
encodings() { pdfimages -list "$1" | awk 'NR > 2 { printf "%s%s/%s/%s", sep, $6, $8, $9; sep = "," }'; }
convert() {  # convert NAME OUTPUT ARGS...: expects success and a file that passes qpdf --check
  local name=$1 out=$2
  shift 2
  "$cli" convert "$@" "$sample" "$out" 2>err; local rc=$?
  check "$name: exit status" 0 "$rc"
  if have qpdf; then
    qpdf --check "$out" >/dev/null 2>&1; check "$name: qpdf --check" 0 "$?"
  fi
}

convert "defaults" default.pdf
if have pdfinfo; then
  check "defaults: A4, each page turned to its image" "595 x 842,595 x 842,595 x 842,595 x 842" "$(sizes default.pdf)"
  check "defaults: producer" "vELLUMO" "$(pdfinfo default.pdf | sed -n 's/^Producer: *//p')"
  check "defaults: no title" "" "$(pdfinfo default.pdf | sed -n 's/^Title: *//p')"
fi
# Page 3 (8-bit gray, Deflate in one strip) is carried as it is coded, the others LZW-encoded.
have pdfimages && check "defaults: LZW" "gray/1/image,gray/1/image,gray/8/image,rgb/8/image" "$(encodings default.pdf)"

convert "landscape pages" landscape.pdf --rotate 90
convert "landscape pages, no auto-rotate" fixed.pdf --rotate 90 --no-auto-rotate
convert "image size" auto.pdf --paper auto --pdf-compression g4
convert "ledger" ledger.pdf --paper=LEDGER --pages 1
convert "JPEG and text" info.pdf --pdf-compression jpeg --title "年度报告" --author "李 (Lee)" --subject s \
  --keywords "k1 k2" --creator "扫描"
if have pdfinfo; then
  check "landscape pages" "842 x 595,842 x 595,842 x 595,842 x 595" "$(sizes landscape.pdf)"
  check "landscape pages, no auto-rotate" "595 x 842,595 x 842,595 x 842,595 x 842" "$(sizes fixed.pdf)"
  check "image size" "1240 x 1754,1240 x 1754,827 x 1169,827 x 1169" "$(sizes auto.pdf)"
  check "ledger with a portrait page" "792 x 1224" "$(sizes ledger.pdf)"
  info=$(pdfinfo info.pdf)
  check "title" "年度报告" "$(sed -n 's/^Title: *//p' <<<"$info")"
  check "author" "李 (Lee)" "$(sed -n 's/^Author: *//p' <<<"$info")"
  check "subject" "s" "$(sed -n 's/^Subject: *//p' <<<"$info")"
  check "keywords" "k1 k2" "$(sed -n 's/^Keywords: *//p' <<<"$info")"
  check "creator" "扫描" "$(sed -n 's/^Creator: *//p' <<<"$info")"
  check "producer" "vELLUMO" "$(sed -n 's/^Producer: *//p' <<<"$info")"
fi
if have pdfimages; then
  check "G4: colour pages uncompressed" "gray/1/ccitt,gray/1/ccitt,rgb/8/image,rgb/8/image" "$(encodings auto.pdf)"
  check "JPEG: bilevel pages G3 2-D" "gray/1/ccitt,gray/1/ccitt,rgb/8/jpeg,rgb/8/jpeg" "$(encodings info.pdf)"
fi

# ---- usage errors: exit 2, nothing written ----
usage() {  # usage NAME MESSAGE-PART ARGS...
  local name=$1 part=$2
  shift 2
  "$cli" convert "$@" 2>err; local rc=$?
  check "$name: exit status" 2 "$rc"
  check "$name: message" 1 "$(grep -c -- "$part" err)"
}
usage "unknown paper" "not 'A7'" --paper A7 "$sample" x.pdf
usage "unknown compression" "none rle g4 g3-2d jpeg lzw" --pdf-compression zip "$sample" x.pdf
usage "paper for a TIFF" "is for PDF output" --paper A4 "$sample" x.tif
usage "title for a PNG" "is for PDF output" --title t "$sample" x.png
usage "no-auto-rotate with a value" "takes no value" --no-auto-rotate=1 "$sample" x.pdf
check "usage errors write nothing" "" "$(ls x.* 2>/dev/null)"
exit $fail
