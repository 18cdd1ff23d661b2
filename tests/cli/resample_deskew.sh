#!/usr/bin/env bash
# convert --resize and --deskew, and the skew command: sizes and formats by side, filter and
# apply condition; the angle of a real fax page turned by known angles (ImageMagick); a straight
# page left alone; bad values are usage errors.
# Usage: resample_deskew.sh PATH/TO/vellumo-cli
set -uo pipefail
cli=$1
corpus=${VELLUMO_CORPUS:-../shared/corpus}
fax=$corpus/libtiff/test-images/testfax4.tiff
if [ ! -f "$fax" ]; then
  echo "public corpus not present: skipped"
  exit 0
fi
if ! command -v convert >/dev/null; then
  echo "ImageMagick not installed: skipped"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}
cd "$tmp" || exit 1
shape() { "$cli" info "$1" | tail -1 | cut -f3-6 | tr '\t' ' '; }  # width height bits samples

# ---- --resize: the fax page is 2453 x 3369, 1 bit ----
while IFS='|' read -r opt expect; do
  "$cli" convert --resize "$opt" "$fax" out.tif 2>err
  check "--resize $opt" "$expect" "$(shape out.tif)"
done <<'ROWS'
long:1280|931 1280 8 3
long:1280:fastlinear:shrink|931 1280 8 3
long:5000:fastlinear:shrink|2453 3369 1 1
long:1280:fastlinear:enlarge|2453 3369 1 1
short:1000:projectwb|1000 1373 1 1
width:500:lanczos3|500 686 8 3
height:700:nearest|509 700 8 3
height:3369:bicubic|2453 3369 1 1
ROWS
# A thin strip keeps at least one pixel on its short side.
convert -size 3000x2 xc:white -depth 8 strip.png
"$cli" convert --resize long:100:bilinear strip.png strip-out.png
check "--resize of a strip" "100 1 8 3" "$(shape strip-out.png)"
# A size beyond the limits is refused with a message and no output.
"$cli" convert --resize long:1048576 "$fax" huge.tif 2>err
check "--resize beyond the limits: exit status" "1" "$?"
check "--resize beyond the limits: no output" "" "$(ls huge* 2>/dev/null)"

# ---- skew and --deskew ----
base=$("$cli" skew "$fax" | cut -f3)
check "skew output" "$fax	1	$base" "$("$cli" skew "$fax")"
for a in 2 -3.5; do
  # ImageMagick turns clockwise for positive angles; the page is straightened by turning it back.
  convert "$fax" -background white -rotate "$a" +repage -threshold 50% -compress Group4 turned.tif
  found=$("$cli" skew --step 0.5 turned.tif | cut -f3)
  check "skew of the page turned by $a (base $base)" "yes" \
    "$(awk -v f="$found" -v a="$a" -v b="$base" 'BEGIN { e = f - a - b; print (e <= 0.5 && e >= -0.5) ? "yes" : "no: " f }')"
done
"$cli" convert --deskew turned.tif straight.tif
check "--deskew: the page straightened" "yes" \
  "$(awk -v f="$("$cli" skew straight.tif | cut -f3)" -v b="$base" 'BEGIN { e = f - b; print (e <= 0.5 && e >= -0.5) ? "yes" : "no: " f }')"
check "--deskew: still 1 bit" "1 1" "$(shape straight.tif | cut -d' ' -f3-)"
# A page with nothing to straighten keeps every row and column.
convert -size 301x203 xc:white -depth 1 -compress Group4 blank.tif
"$cli" convert --deskew=3,1 blank.tif blank-out.tif
check "--deskew of a blank page" "301 203 1 1" "$(shape blank-out.tif)"
check "skew of a blank page" "0.00" "$("$cli" skew --range 10 --step 0.1 blank.tif | cut -f3)"

# ---- bad values ----
for opt in "--resize long" "--resize diagonal:100" "--resize long:0" "--resize long:100:gaussian" \
  "--resize long:100:bicubic:sometimes" "--resize long:12.5" "--deskew=0" "--deskew=5,0" "--deskew=5,x" "--deskew=50"; do
  # shellcheck disable=SC2086
  "$cli" convert $opt "$fax" bad.tif 2>err
  check "$opt: exit status" "2" "$?"
  check "$opt: no output" "" "$(ls bad* 2>/dev/null)"
done
"$cli" skew --step 0 "$fax" >/dev/null 2>&1
check "skew --step 0: exit status" "2" "$?"
"$cli" skew missing.tif >/dev/null 2>&1
check "skew of a missing file: exit status" "1" "$?"

exit $fail
