#!/usr/bin/env bash
# Every document the PDF writer fuzz target makes must pass qpdf --check: the seed corpus and
# a fixed set of pseudo-random inputs (the same on every run) are replayed with
# VELLUMO_FUZZ_PDF_OUT set, and qpdf checks each output. Skipped when qpdf is not installed.
#
#   fuzz/qpdf_check_pdf_writer.sh PATH/TO/fuzz_pdf_writer CORPUS-DIR [COUNT]
set -uo pipefail
target=$1
corpus=$2
count=${3:-300}
if ! command -v qpdf >/dev/null; then
  echo "qpdf not installed: skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out"
cp "$corpus"/* "$work/in/" 2>/dev/null
RANDOM=20240611
for ((i = 0; i < count; ++i)); do
  n=$((7 + RANDOM % 160))
  bytes=
  for ((k = 0; k < n; ++k)); do
    printf -v octal '\\%03o' $((RANDOM % 256))
    bytes+=$octal
  done
  printf "$bytes" >"$work/in/random-$i"
done
VELLUMO_FUZZ_PDF_OUT="$work/out" "$target" "$work/in" || exit 1
made=0
failed=0
for f in "$work"/out/*.pdf; do
  made=$((made + 1))
  if ! qpdf --check "$f" >"$work/qpdf.txt" 2>&1; then
    failed=$((failed + 1))
    echo "qpdf --check failed for document $(basename "$f"):"
    head -5 "$work/qpdf.txt"
  fi
done
echo "$made documents checked, $failed failed"
[ "$made" -gt 0 ] && [ "$failed" -eq 0 ]
