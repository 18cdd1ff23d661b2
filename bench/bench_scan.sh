#!/usr/bin/env bash
# A 300 dpi A4 colour scan from the scanner library's test backend: into the page list the way
# the scan command does it (bench_scan), and by scanimage into a PNM file, for the same options.
# Prints the median wall-clock time of each over RUNS runs and their ratio (ours / scanimage).
# Usage: bench_scan.sh [BENCH_SCAN] [RUNS] [RESOLUTION] [MODE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prog=${1:-$here/../build/bench/bench_scan}
runs=${2:-7}
dpi=${3:-300}
mode=${4:-color}
command -v scanimage >/dev/null || { echo "bench_scan: scanimage not installed; skipped"; exit 0; }
[ -x "$prog" ] || { echo "bench_scan: $prog not built"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo test > "$tmp/dll.conf"
printf 'number_of_devices 1\ntest-picture "Color pattern"\ngeometry_max 300.0\n' > "$tmp/test.conf"
export SANE_CONFIG_DIR=$tmp
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
case $mode in
  color) sane_mode=Color ;;
  gray) sane_mode=Gray ;;
  *) sane_mode=Gray ;;
esac
ours=$("$prog" test:0 "$dpi" "$mode" "$runs" | awk '{ print $2 }' | median)
for ((i = 0; i < runs; i++)); do
  start=$(date +%s.%N)
  scanimage -d test:0 --format=pnm --mode "$sane_mode" --depth 8 --resolution "$dpi" -l 0 -t 0 -x 210 -y 297 \
    > "$tmp/page.pnm" 2>/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
done | median > "$tmp/theirs"
theirs=$(cat "$tmp/theirs")
echo "into the page list: ${ours} s; scanimage: ${theirs} s; ratio $(echo "scale=2; $ours / $theirs" | bc)"
