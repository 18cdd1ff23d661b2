#!/usr/bin/env bash
# Export of many A4 pages to each format, side by side with ImageMagick and netpbm.
#
#   bench/bench_export_pages.sh [build-dir] [pages] [formats]
#
# Two source pages at 300 dpi (2480 x 3508), made once by ImageMagick as 8-bit PNM: a colour
# page (a gradient with a disc and mild noise, as a scan has) and a bilevel fax page (bars and
# text). Each page kind is written `pages` times (default 100) to each format by
#   Vellumo    `vellumo-cli convert PAGE OUT`
#   Magick     `convert PAGE OUT` (single-threaded)
#   netpbm     the format's own converter (ppmtobmp, ppmtopcx, pamtotga, pnmquant | pamtogif,
#              pnmtopng, pnmtojpeg, pnmtotiff)
# one process per page on every side, so each side reads the same PNM page, encodes it and
# writes the file; start-up and reading are part of every figure alike. TIFF colour pages are
# uncompressed on every side; the fax case is TIFF with T.6 (G4) coding.
# Reported: the CPU seconds (user + system) summed over the pages and the largest peak
# resident set (GNU time -v's "Maximum resident set size"), and Vellumo's ratio to each peer
# (below 1: Vellumo is cheaper). A side that fails on a page leaves its figures out ("-").
# GNU time counts to 0.01 s per process: pages cheaper than that add nothing (a fax page's 0.00).
# TMPDIR=/dev/shm keeps the disk's write-back out of the wall time (CPU figures do not need it).
#
# BATCH=1 adds one more Vellumo column: all pages in a single `vellumo-cli convert` process
# (the page store and the per-page file naming included; it needs pages x the output size of
# free disk space).
set -euo pipefail
build=${1:-build}
pages=${2:-100}
formats=${3:-"bmp pcx tif tga gif png jpg"}
cli="$build/cli/vellumo-cli"
[ -x "$cli" ] || { echo "vellumo-cli not built in $build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time missing (scripts/bootstrap installs it)" >&2; exit 1; }
magick=$(command -v /usr/bin/convert || command -v convert || true)
[ -n "$magick" ] || { echo "ImageMagick's convert is missing" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vl-bench-export.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MAGICK_THREAD_LIMIT=1

"$magick" -size 2480x3508 gradient:navy-orange -fill red -draw 'circle 1200,1700 1200,2400' \
  -attenuate 0.3 +noise Gaussian -depth 8 "$work/colour.ppm"
"$magick" -size 2480x3508 xc:white -fill black -draw 'rectangle 200,200 2200,260' \
  -draw 'rectangle 200,400 1800,430' -pointsize 40 -draw "text 200,600 'Vellumo export benchmark'" \
  -monochrome "$work/fax.pbm"

# side NAME COMMAND...: runs the command once per page; leaves "CPU-seconds peak-KB" in
# $work/NAME, or "-" when a run failed.
side() {
  local name=$1
  shift
  : >"$work/$name.runs"
  for ((i = 0; i < pages; ++i)); do
    if ! /usr/bin/time -v -o "$work/t" "$@" >/dev/null 2>&1; then
      echo "-" >"$work/$name"
      return
    fi
    awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { m = $2 }
                END { printf "%.4f %d\n", u + s, m }' "$work/t" >>"$work/$name.runs"
  done
  awk '{ c += $1; if ($2 > m) m = $2 } END { printf "%.2f %d\n", c, m }' "$work/$name.runs" >"$work/$name"
}
cpu() { [ "$(cat "$work/$1")" = "-" ] && echo "-" || awk '{ print $1 }' "$work/$1"; }
rss() { [ "$(cat "$work/$1")" = "-" ] && echo "-" || awk '{ printf "%.0f", $2 / 1024 }' "$work/$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "-" && b != "-" && b > 0) printf "%.2f", a / b; else print "-" }'; }

# The netpbm command line for a format and page kind (run through sh -c; $1 page, $2 output).
netpbm() {
  case "$1:$2" in
    bmp:*) echo 'ppmtobmp "$1" >"$2"' ;;
    pcx:*) echo 'ppmtopcx "$1" >"$2"' ;;
    tga:*) echo 'pamtotga "$1" >"$2"' ;;
    gif:colour) echo 'pnmquant 256 "$1" | pamtogif >"$2"' ;;
    gif:fax) echo 'pamtogif "$1" >"$2"' ;;
    png:*) echo 'pnmtopng "$1" >"$2"' ;;
    jpg:*) echo 'pnmtojpeg "$1" >"$2"' ;;
    tif:colour) echo 'pnmtotiff -none "$1" >"$2"' ;;
    tif:fax) echo 'pnmtotiff -g4 "$1" >"$2"' ;;
  esac
}

echo "== $pages A4 pages per format and page kind, one process per page"
echo "   CPU = user + system seconds summed; RSS = largest peak resident set (MiB);"
echo "   ratios are Vellumo / peer for CPU and for RSS"
printf '%-5s %-6s %8s %8s %8s | %5s %5s %5s | %6s %6s %6s %6s' format page Vellumo Magick netpbm \
  "V-MiB" "M-MiB" "n-MiB" "cpu/M" "cpu/n" "rss/M" "rss/n"
[ "${BATCH:-0}" = 1 ] && printf ' | %9s %6s' "V-1-proc" "MiB"
echo
for fmt in $formats; do
  for page in colour fax; do
    src="$work/$page.$([ $page = fax ] && echo pbm || echo ppm)"
    ours=("$cli" convert "$src" "$work/o.$fmt")
    mine=("$magick" "$src" "$work/m.$fmt")
    if [ "$fmt" = tif ]; then
      if [ $page = fax ]; then
        ours=("$cli" convert --compression g4 "$src" "$work/o.tif")
        mine=("$magick" "$src" -compress Group4 "$work/m.tif")
      else
        ours=("$cli" convert --compression none "$src" "$work/o.tif")
        mine=("$magick" "$src" -compress None "$work/m.tif")
      fi
    fi
    side ours "${ours[@]}"
    side magick "${mine[@]}"
    side netpbm sh -c "$(netpbm "$fmt" "$page")" sh "$src" "$work/n.$fmt"
    printf '%-5s %-6s %8s %8s %8s | %5s %5s %5s | %6s %6s %6s %6s' "$fmt" "$page" \
      "$(cpu ours)" "$(cpu magick)" "$(cpu netpbm)" "$(rss ours)" "$(rss magick)" "$(rss netpbm)" \
      "$(ratio "$(cpu ours)" "$(cpu magick)")" "$(ratio "$(cpu ours)" "$(cpu netpbm)")" \
      "$(ratio "$(rss ours)" "$(rss magick)")" "$(ratio "$(rss ours)" "$(rss netpbm)")"
    if [ "${BATCH:-0}" = 1 ]; then
      list=()
      for ((i = 0; i < pages; ++i)); do list+=("$src"); done
      extra=()
      [ "$fmt" = tif ] && extra=(--compression "$([ $page = fax ] && echo g4 || echo none)")
      pages_saved=$pages
      pages=1 side batch "$cli" convert "${extra[@]}" "${list[@]}" "$work/b.$fmt"
      pages=$pages_saved
      rm -f "$work"/b*."$fmt"
      printf ' | %9s %6s' "$(cpu batch)" "$(rss batch)"
    fi
    echo
    rm -f "$work"/[omn].* "$work"/o_* 2>/dev/null || true
  done
done
