#!/usr/bin/env bash
# The colour quantizer's error against ImageMagick's, per photograph.
#
#   bench/bench_quantizer_vs_magick.sh [build-dir] [photo...]
#
# Each photograph (default: the JPEG files of at least 50 KB in the public corpus) is turned
# into an 8-bit PPM once; then reduced to 256 colours by `vellumo-cli convert` to GIF (our
# quantizer, no dithering) and by ImageMagick's `convert -colors 256 +dither` to GIF. The figure
# is ImageMagick's mean absolute error of each result against the PPM (`compare -metric MAE`,
# in 8-bit levels), and the ratio ours / ImageMagick's (at most 1: ours no worse).
set -euo pipefail
build=${1:-build}
shift || true
cli="$build/cli/vellumo-cli"
[ -x "$cli" ] || { echo "vellumo-cli not built in $build" >&2; exit 1; }
magick=$(command -v /usr/bin/convert || command -v convert || true)
compare=$(command -v /usr/bin/compare || command -v compare || true)
[ -n "$magick" ] && [ -n "$compare" ] || { echo "ImageMagick's convert and compare are needed" >&2; exit 1; }
photos=("$@")
if [ ${#photos[@]} -eq 0 ]; then
  corpus=$(dirname "$0")/../../shared/corpus
  mapfile -t photos < <(find "$corpus" -type f -iname '*.jpg' -size +50k 2>/dev/null | sort)
fi
[ ${#photos[@]} -gt 0 ] || { echo "no photographs given or found" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vl-bench-quant.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MAGICK_THREAD_LIMIT=1

# Mean absolute error of $2 against $1 in 8-bit levels (compare prints "raw (normalised)").
mae() { { "$compare" -metric MAE "$1" "$2" null: 2>&1 || true; } | awk '{ gsub(/[()]/, "", $2); printf "%.2f", $2 * 255 }'; }

printf '%-40s %10s %10s %8s\n' photograph Vellumo Magick ratio
for photo in "${photos[@]}"; do
  "$magick" "$photo" -depth 8 "$work/src.ppm" 2>/dev/null || continue
  "$cli" convert "$work/src.ppm" "$work/ours.gif" >/dev/null 2>&1 || continue
  "$magick" "$work/src.ppm" -colors 256 +dither "$work/magick.gif"
  o=$(mae "$work/src.ppm" "$work/ours.gif") m=$(mae "$work/src.ppm" "$work/magick.gif")
  printf '%-40s %10s %10s %8s\n' "$(basename "$photo")" "$o" "$m" \
    "$(awk -v a="$o" -v b="$m" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
done
