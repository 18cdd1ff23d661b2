#!/usr/bin/env bash
# The batch window's targets, measured on TBatchSession (bench_batch) without widgets:
#   list   "从目录增加" of a folder of FILES small 3-page G4 files (default 2000, ~6,000 pages)
#   count  "快速统计" of that list
#   split  "快速拆分" of one 500-page A4 G4 fax document (make_fax_document) into an empty folder,
#          side by side with libtiff's tiffsplit on the same file (when installed)
# Each figure is the best of RUNS runs (default 3), wall-clock seconds.
#
# Usage: bench_batch.sh [BUILD] [FILES] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
files=${2:-2000}
runs=${3:-3}
bench=$build/bench/bench_batch
maker=$build/bench/make_fax_document
[ -x "$bench" ] && [ -x "$maker" ] || { echo "bench_batch: build bench_batch and make_fax_document first"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bench" make "$tmp/in" "$files" 3
"$maker" -n 500 -c g4 "$tmp/fax.tif" >/dev/null
echo "data: $files files of 3 pages ($(stat -c %s "$tmp/in/file0001.tif") bytes each); fax.tif 500 pages, $(stat -c %s "$tmp/fax.tif") bytes"

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b < a) ? b : a }'; }
list=999 count=999 split=999 theirs=999
for _ in $(seq "$runs"); do
  rm -rf "$tmp/out"
  while read -r step secs rest; do
    case $step in
      list) list=$(min "$list" "$secs") ;;
      count) count=$(min "$count" "$secs"); counted=$rest ;;
      split) split=$(min "$split" "$secs"); written=$rest ;;
    esac
  done < <("$bench" run "$tmp/in" "$tmp/fax.tif" "$tmp/out")
  if command -v tiffsplit >/dev/null; then
    rm -rf "$tmp/ts" && mkdir -p "$tmp/ts"
    t=$( { TIMEFORMAT=%3R; time tiffsplit "$tmp/fax.tif" "$tmp/ts/x" >/dev/null 2>&1; } 2>&1 )
    theirs=$(min "$theirs" "$t")
  fi
done
echo "list  (add folder)  $list s"
echo "count               $count s   ($counted)"
echo "split (500 pages)   $split s   ($written)"
if [ "$theirs" != 999 ]; then
  awk -v o="$split" -v t="$theirs" 'BEGIN { printf "tiffsplit           %.3f s   (tiffsplit / ours = x%.2f)\n", t, (o > 0 ? t / o : 0) }'
fi
