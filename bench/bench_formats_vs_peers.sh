#!/usr/bin/env bash
# Side by side: reading and writing the secondary formats with Vellumo and with a peer, per format.
#
#   bench/bench_formats_vs_peers.sh [build-dir] [corpus-dir] [runs]
#
# Reading: all files of a format in the public corpus (../shared/corpus) that both sides read are
# decoded, every frame, and written as one uncompressed multi-page TIFF, in one process each:
# `vellumo-cli convert FILES... out.tif` and Pillow (every frame of every file, saved with
# save_all). Both pay for their start-up and the same kind of output once.
# Writing: one A4 page at 300 dpi (2480 x 3508), bilevel and 24-bit colour, is written to each
# format by `vellumo-cli convert` and by ImageMagick's `convert` (single-threaded), reading the
# same PNM page. Times are CPU seconds (user + system, to 0.01 s: a sum below that prints 0),
# the best of `runs` (default 3); a side that fails leaves its figure out (ratio "-").
set -euo pipefail
build=${1:-build}
corpus=${2:-$(dirname "$0")/../../shared/corpus}
runs=${3:-3}
cli="$build/cli/vellumo-cli"
[ -x "$cli" ] || { echo "vellumo-cli not built in $build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time missing (scripts/bootstrap installs it)" >&2; exit 1; }
py=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/vl-bench-formats.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MAGICK_THREAD_LIMIT=1

cpu() {  # cpu SECONDS-FILE COMMAND...: runs the command, adds its CPU seconds to the file's sum
  local out=$1
  shift
  /usr/bin/time -f "%U %S" -o "$work/t" "$@" >/dev/null 2>&1 || return 1
  awk '{ printf "%.4f\n", $1 + $2 }' "$work/t" >>"$out"
}
sum() { awk '{ s += $1 } END { printf "%.3f", s }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "== reading (CPU s over the corpus files both sides read; ratio = Vellumo / Pillow)"
printf '%-6s %6s %12s %12s %8s\n' format files Vellumo Pillow ratio
if [ -d "$corpus" ] && $py -c 'import PIL' 2>/dev/null; then
  for fmt in bmp gif pcx dcx tga ppm pgm pbm ico cur psd; do
    mapfile -t files < <(find "$corpus" -type f -iname "*.$fmt" | sort)
    [ ${#files[@]} -gt 0 ] || continue
    : >"$work/list"
    for f in "${files[@]}"; do
      # Both must read it: Pillow first (quietly), then ours.
      if $py -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).load()' "$f" 2>/dev/null &&
         "$cli" convert --compression none "$f" "$work/probe.tif" >/dev/null 2>&1; then
        echo "$f" >>"$work/list"
      fi
      rm -f "$work"/probe*
    done
    n=$(wc -l <"$work/list")
    [ "$n" -gt 0 ] || continue
    mapfile -t both <"$work/list"
    best_ours="" best_pil=""
    for ((r = 0; r < runs; ++r)); do
      : >"$work/ours"
      cpu "$work/ours" "$cli" convert --compression none "${both[@]}" "$work/o.tif" || true
      : >"$work/pil"
      cpu "$work/pil" $py -c '
import sys
from PIL import Image, ImageSequence
pages = []
for f in open(sys.argv[1]).read().split("\n"):
    if f:
        for frame in ImageSequence.Iterator(Image.open(f)):
            pages.append(frame.convert("RGB"))
pages[0].save(sys.argv[2], save_all=True, append_images=pages[1:])
' "$work/list" "$work/p.tif" || true
      o=$(sum "$work/ours") p=$(sum "$work/pil")
      if [ -z "$best_ours" ] || awk -v a="$o" -v b="$best_ours" 'BEGIN { exit !(a < b) }'; then best_ours=$o; fi
      if [ -z "$best_pil" ] || awk -v a="$p" -v b="$best_pil" 'BEGIN { exit !(a < b) }'; then best_pil=$p; fi
    done
    printf '%-6s %6d %12s %12s %8s\n' "$fmt" "$n" "$best_ours" "$best_pil" "$(ratio "$best_ours" "$best_pil")"
  done
else
  echo "(skipped: no corpus at $corpus or no Pillow)"
fi

echo
echo "== writing one A4 page (CPU s; ratio = Vellumo / ImageMagick)"
command -v convert >/dev/null || { echo "(skipped: ImageMagick's convert is missing)"; exit 0; }
convert -size 2480x3508 xc:white -fill black -draw 'rectangle 200,200 2200,260' \
  -draw 'rectangle 200,400 1800,430' -monochrome "$work/bw.pbm"
convert -size 2480x3508 gradient:navy-orange -fill red -draw 'circle 1200,1700 1200,2400' "$work/rgb.ppm"
printf '%-6s %-6s %12s %12s %8s\n' format page Vellumo Magick ratio
for fmt in bmp pcx tga gif png jpg tif; do
  for page in bw rgb; do
    src="$work/$page.$([ $page = bw ] && echo pbm || echo ppm)"
    best_ours="" best_im=""
    for ((r = 0; r < runs; ++r)); do
      : >"$work/ours"; : >"$work/im"
      cpu "$work/ours" "$cli" convert "$src" "$work/out.$fmt" || true
      cpu "$work/im" convert "$src" "$work/im.$fmt" || true
      o=$(sum "$work/ours") p=$(sum "$work/im")
      if [ -z "$best_ours" ] || awk -v a="$o" -v b="$best_ours" 'BEGIN { exit !(a < b) }'; then best_ours=$o; fi
      if [ -z "$best_im" ] || awk -v a="$p" -v b="$best_im" 'BEGIN { exit !(a < b) }'; then best_im=$p; fi
    done
    printf '%-6s %-6s %12s %12s %8s\n' "$fmt" "$page" "$best_ours" "$best_im" "$(ratio "$best_ours" "$best_im")"
  done
done
