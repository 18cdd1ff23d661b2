#!/usr/bin/env bash
# Side by side: resampling and deskewing of Vellumo against ImageMagick and libvips.
#
#   bench/bench_resample_vs_peers.sh [build-dir] [runs]
#
# 1. Resizing the A4 300 dpi colour page of bench_proc (2480 x 3508) to 1280 pixels on its
#    longer side (905 x 1280) with each filter: Vellumo's CPU time per Resample (bench_proc,
#    in memory) beside ImageMagick's `-filter F -resize 1280x1280` with the nearest filter it has
#    and with Lanczos, and libvips' `vips resize` with the nearest kernel. Peers read their own
#    cached formats (.mpc, .v) and the cost of reading alone is subtracted.
# 2. Deskewing: the bilevel A4 page turned clockwise by known angles (ImageMagick -rotate), then
#    (G4 TIFF files), the angle found by `vellumo-cli skew` at steps 0.1, 0.5 and 1.0 and by ImageMagick's
#    `-deskew 40%`, each against the known angle; and the whole-process CPU time of
#    `vellumo-cli convert --deskew` and `convert -deskew 40%` on one such page.
# Everything is single-threaded (MAGICK_THREAD_LIMIT=1, VIPS_CONCURRENCY=1) and timed in CPU
# seconds (user + system), the best of `runs` (default 3).
set -euo pipefail
build=${1:-build}
runs=${2:-3}
bench="$build/bench/bench_proc"
cli="$build/cli/vellumo-cli"
for t in "$bench" "$cli"; do [ -x "$t" ] || { echo "$t not built" >&2; exit 1; }; done
for c in convert vips /usr/bin/time; do
  command -v "$c" >/dev/null || { echo "$c is missing (scripts/bootstrap installs it)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vl-bench-resample.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MAGICK_THREAD_LIMIT=1 VIPS_CONCURRENCY=1

"$bench" --write-pnm "$work"
convert "$work/page-rgb.ppm" "$work/rgb.mpc"
vips copy "$work/page-rgb.ppm" "$work/rgb.v"
VELLUMO_BENCH_PAGES="$work" "$bench" --benchmark_filter='BM_Resample|BM_DetectSkew|BM_Deskew' \
  --benchmark_format=csv --benchmark_min_time=0.5 2>/dev/null >"$work/ours.csv"
ours() { awk -F, -v n="\"$1\"" '$1 == n { printf "%.1f", $4 }' "$work/ours.csv"; }

# The best CPU milliseconds of `runs` runs of a command.
cpu_ms() {
  local best=""
  for ((i = 0; i < runs; ++i)); do
    /usr/bin/time -f "%U %S" -o "$work/t" "$@" >/dev/null 2>&1
    local ms
    ms=$(awk '{ printf "%.1f", ($1 + $2) * 1000 }' "$work/t")
    if [ -z "$best" ] || awk -v a="$ms" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$ms; fi
  done
  echo "$best"
}
minus() { awk -v a="$1" -v b="$2" 'BEGIN { v = a - b; if (v < 0) v = 0; printf "%.1f", v }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }
base_im=$(cpu_ms convert "$work/rgb.mpc" null:)
# libvips needs a few tens of milliseconds, below the 10 ms resolution of the timer: each of
# its figures is a tenth of ten runs in one process tree.
ten() { cpu_ms bash -c 'for i in 1 2 3 4 5 6 7 8 9 10; do "$@" >/dev/null; done' ten "$@"; }
tenth() { awk -v a="$1" 'BEGIN { printf "%.1f", a / 10 }'; }
base_vips=$(tenth "$(ten vips avg "$work/rgb.v")")
im() { minus "$(cpu_ms convert "$work/rgb.mpc" -filter "$1" -resize 1280x1280 null:)" "$base_im"; }
vipsk() { minus "$(tenth "$(ten vips resize "$work/rgb.v" "$work/out.v" 0.36488 --kernel "$1")")" "$base_vips"; }
lanczos=$(im Lanczos)

echo "== resize 2480 x 3508 24-bit to 905 x 1280, CPU ms (ratio = peer / Vellumo; above 1: Vellumo faster)"
printf '%-11s %9s  %-9s %9s %7s  %9s %7s  %-8s %9s %7s\n' filter Vellumo Magick-as ms ratio Lanczos ratio vips-as ms ratio
# filter number, ImageMagick filter, libvips kernel (- for none comparable)
while read -r n name magick kernel; do
  mine=$(ours "BM_Resample/filter:$n")
  theirs=$(im "$magick")
  vk="-" vt="-" vr="-"
  if [ "$kernel" != - ]; then vk=$kernel vt=$(vipsk "$kernel") vr=$(ratio "$vt" "$mine"); fi
  printf '%-11s %9s  %-9s %9s %7s  %9s %7s  %-8s %9s %7s\n' "$name" "$mine" "$magick" "$theirs" \
    "$(ratio "$theirs" "$mine")" "$lanczos" "$(ratio "$lanczos" "$mine")" "$vk" "$vt" "$vr"
done <<'ROWS'
1 triangle Triangle linear
2 hermite Hermite -
3 bell Quadratic -
4 bspline Cubic -
5 lanczos3 Lanczos lanczos3
6 mitchell Mitchell mitchell
7 nearest Point nearest
8 linear Triangle linear
9 fastlinear Box linear
10 bilinear Triangle linear
11 bicubic Catrom cubic
12 projectbw Point -
13 projectwb Point -
ROWS
vt=$(minus "$(tenth "$(ten vipsthumbnail "$work/rgb.v" -s 1280x1280 -o "$work/thumb.v")")" "$base_vips")
echo "vipsthumbnail -s 1280x1280: $vt ms"

echo
echo "== deskew of the bilevel A4 page turned clockwise by A degrees (angles found; error = |found - A|)"
printf '%7s %9s %9s %9s %9s   %9s %9s %9s %9s\n' A step0.1 err step0.5 err step1.0 err magick err
for a in 0.3 0.8 1.7 2.4 3.1 4.6 -1.2 -2.9 -4.3; do
  convert "$work/page-bw.pbm" -background white -rotate "$a" -threshold 50% -compress Group4 "$work/skew.tif"
  line=$(printf '%7s' "$a")
  for s in 0.1 0.5 1.0; do
    f=$("$cli" skew --step "$s" "$work/skew.tif" | cut -f3)
    line+=$(printf ' %9s %9s' "$f" "$(awk -v f="$f" -v a="$a" 'BEGIN { e = f - a; if (e < 0) e = -e; printf "%.2f", e }')")
  done
  # ImageMagick reports the angle the page is skewed by; it turns the page back by the opposite.
  m=$(convert "$work/skew.tif" -deskew 40% -format '%[deskew:angle]' info:)
  line+=$(printf ' %9.2f %9s' "$m" "$(awk -v f="$m" -v a="$a" 'BEGIN { e = -f - a; if (e < 0) e = -e; printf "%.2f", e }')")
  echo "$line"
done
echo "(the candidates stop short of the range: at step 1.0 the last are -4 and 4, so a page skewed by more"
echo " than 4.5 degrees lies further than half a step from every candidate; at 0.5 the last are -4.5 and 4.5)"

echo
echo "== deskew time, A4 300 dpi page turned by 2.4 degrees, CPU ms"
convert "$work/page-bw.pbm" -background white -rotate 2.4 -threshold 50% -compress Group4 "$work/skew-bw.tif"
convert "$work/page-rgb.ppm" -background white -rotate 2.4 -compress none "$work/skew-rgb.tif"
for p in skew-bw.tif skew-rgb.tif; do
  mine=$(cpu_ms "$cli" convert "$work/$p" --deskew "$work/out-ours.tif")
  read0=$(cpu_ms "$cli" convert "$work/$p" "$work/out-copy.tif")
  theirs=$(cpu_ms convert "$work/$p" -deskew 40% "$work/out-magick.tif")
  mread0=$(cpu_ms convert "$work/$p" "$work/out-mcopy.tif")
  printf '%-12s vellumo-cli --deskew %8s ms (read+write alone %s)   convert -deskew 40%% %8s ms (read+write alone %s)  ratio %s\n' \
    "$p" "$mine" "$read0" "$theirs" "$mread0" "$(ratio "$theirs" "$mine")"
done
echo "in memory (bench_proc): detection $(ours BM_DetectSkew/bilevel:1) ms bilevel, $(ours BM_DetectSkew/bilevel:0) ms 24-bit;" \
  "detection + RotateAndCrop $(ours BM_Deskew/bilevel:1) ms bilevel, $(ours BM_Deskew/bilevel:0) ms 24-bit"
