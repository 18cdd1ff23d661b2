#!/usr/bin/env bash
# Side by side: vellumo-cli count / split against libtiff's tiffinfo / tiffsplit on the same
# files, whole processes: the best of several runs, as wall-clock seconds and as CPU seconds
# (user + system of every process, bash `time`); on a shared machine the CPU figures are the
# steadier ones.
#
# Data: one multi-page CCITT G4 document joined with tiffcp from the fax pages of the public
# corpus (testfax4, fax4, big_g4, pport_g4, the G4 orientation set, g4-multi, hopper_g4: 16 pages), copied
# FILES times (default 200) into a temporary folder.
#
# Usage: bench_tiff_pages.sh [VELLUMO_CLI] [FILES] [RUNS]   (the corpus from $VELLUMO_CORPUS)
# The build runs it as build/bench/bench_tiff_pages (make bench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=${1:-$here/../cli/vellumo-cli}
files=${2:-200}
runs=${3:-5}
corpus=${VELLUMO_CORPUS:-$here/../../shared/corpus}
for tool in tiffcp tiffinfo tiffsplit; do
  command -v $tool >/dev/null || { echo "bench_tiff_pages: $tool not installed (libtiff-tools); skipped"; exit 0; }
done
[ -x "$cli" ] || { echo "bench_tiff_pages: $cli not built"; exit 1; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
[ -d "$corpus/pillow" ] || { echo "bench_tiff_pages: public corpus not found; skipped"; exit 0; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sources=()
for f in libtiff/test-images/testfax4.tiff libtiff/image-tiff-tests/fax4.tiff libtiff/image-tiff-tests/big_g4.tif \
         pillow/pport_g4.tif pillow/g4-multi.tiff pillow/g4_orientation_{1,2,3,4,5,6,7,8}.tif pillow/hopper_g4.tif; do
  sources+=("$corpus/$f")
done
tiffcp -c g4 "${sources[@]}" "$tmp/doc.tif" 2>/dev/null
pages=$("$cli" count "$tmp/doc.tif" | head -1 | cut -f2)
mkdir -p "$tmp/in"
for i in $(seq -w 1 "$files"); do cp "$tmp/doc.tif" "$tmp/in/doc$i.tif"; done
echo "data: $files copies of a $pages-page G4 file ($(stat -c %s "$tmp/doc.tif") bytes each)"

# best command-line: "WALL CPU", each the least of RUNS runs (the command runs through bash -c)
best() {
  local bw=999999 bc=999999 e u s
  for _ in $(seq "$runs"); do
    rm -rf "$tmp/out" && mkdir -p "$tmp/out"
    read -r e u s < <( { TIMEFORMAT="%3R %3U %3S"; time bash -c "$1" >/dev/null 2>&1; } 2>&1 )
    bw=$(awk -v a="$bw" -v c="$e" 'BEGIN { print (c < a) ? c : a }')
    bc=$(awk -v a="$bc" -v c="$u" -v d="$s" 'BEGIN { print (c + d < a) ? c + d : a }')
  done
  echo "$bw $bc"
}
row() {  # name "ours-wall ours-cpu" "theirs-wall theirs-cpu"
  awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    printf "%-50s %7.3f s %7.3f s  x%-5.2f %7.3f s %7.3f s  x%.2f\n", n, x[1], y[1], (x[1] > 0 ? y[1] / x[1] : 0),
           x[2], y[2], (x[2] > 0 ? y[2] / x[2] : 0) }'
}
cd "$tmp"
echo "(ratio: libtiff's time divided by ours; above 1 ours is faster)"
printf "%-50s %9s %9s  %-6s %9s %9s  %s\n" "" "wall: ours" "libtiff" "ratio" "cpu: ours" "libtiff" "ratio"
a=$(best "'$cli' count in/*.tif")
b=$(best "tiffinfo in/*.tif")
row "count, one process (count / tiffinfo)" "$a" "$b"
a=$(best "for f in in/*.tif; do '$cli' count \$f; done")
b=$(best "for f in in/*.tif; do tiffinfo \$f; done")
row "count, one process per file" "$a" "$b"
a=$(best "'$cli' split -o out in/*.tif")
b=$(best "for f in in/*.tif; do n=\${f##*/}; tiffsplit \$f out/\${n%.tif}_; done")
row "split, vellumo one process / tiffsplit per file" "$a" "$b"
a=$(best "for f in in/*.tif; do '$cli' split -o out \$f; done")
row "split, one process per file" "$a" "$b"
first=$(ls in | head -1)
tiffsplit "in/$first" out/x_
echo "($(ls out | grep -vc '^x_') page files per vellumo split run; tiffsplit made $(ls out/x_* | wc -l) of the first file)"
