#!/usr/bin/env bash
# vellumo-cli convert into GIF (one file per page) and back: a two-page TIFF becomes
# NAME_0001.gif and NAME_0002.gif, which read back with the pages' sizes; an animated GIF of the
# public corpus gives one page per frame. Peers decode our GIFs to the pixels meant when they
# are installed (ImageMagick, Pillow).
# Usage: gif_convert.sh PATH/TO/vellumo-cli
set -uo pipefail
cli=$1
corpus=${VELLUMO_CORPUS:-../shared/corpus}
png=$corpus/reference-suites/pngsuite/png
if [ ! -d "$png" ]; then
  echo "public corpus not present: skipped"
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
cp "$png/basn3p08.png" colour.png  # 256 colours: the palette holds them exactly
cp "$png/basn0g01.png" bilevel.png
"$cli" convert colour.png bilevel.png two.tif 2>err; rc=$?
check "two-page TIFF: exit status" 0 "$rc"
"$cli" convert two.tif out.gif 2>err; rc=$?
check "convert to gif: exit status" 0 "$rc"
check "convert to gif: files" "out_0001.gif out_0002.gif" "$(ls out_*.gif | tr '\n' ' ' | sed 's/ $//')"
out=$("$cli" info out_0001.gif out_0002.gif 2>err | cut -f1-7 | tail -n +2)
check "gif pages read back" "$(printf 'out_0001.gif\t1\t32\t32\t8\t1\t2\nout_0002.gif\t1\t32\t32\t1\t1\t2')" "$out"
check "type" "$(printf 'out_0001.gif\t2\tCompuServe Bitmap')" "$("$cli" type out_0001.gif)"

anim=$corpus/reference-suites/gif-test-suite/gifs/animated_loop.gif
if [ -f "$anim" ]; then
  "$cli" convert "$anim" frames.tif 2>err; rc=$?
  check "animated gif: exit status" 0 "$rc"
  check "animated gif: pages" "$(printf 'frames.tif\t4\ntotal\t4')" "$("$cli" count frames.tif)"
fi

# Peers decode our GIFs to the pixels we meant: the pages of the TIFF they came from.
if [ -x /usr/bin/convert ]; then
  for k in 1 2; do
    a=$(/usr/bin/convert "two.tif[$((k - 1))]" -depth 8 rgb:- | md5sum)
    b=$(/usr/bin/convert out_000$k.gif -depth 8 rgb:- | md5sum)
    check "ImageMagick reads our GIF page $k" "$a" "$b"
  done
fi
if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
  same=$(/usr/bin/python3 -c "
from PIL import Image
a = Image.open('colour.png').convert('RGB').tobytes()
b = Image.open('out_0001.gif').convert('RGB').tobytes()
print(a == b)")
  check "Pillow reads our colour GIF" "True" "$same"
fi
exit $fail
