#!/usr/bin/env bash
# One bad page costs only itself: vellumo-cli info lists every page of a document whose parameters
# it can read and names each other page (or a directory the file ends inside) on stderr (exit 1);
# convert --pages writes the readable pages asked for, and fails, naming the page, when a bad
# page is asked for (or, without --pages, is part of the document); skew measures the readable
# pages and names the bad one (exit 1).
# Usage: tiff_bad_pages.sh PATH/TO/vellumo-cli
set -uo pipefail
cli=$1
fixtures=${VELLUMO_FIXTURES:-tests/fixtures}/tiff
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() {  # description, expected exit, actual exit, stdout lines wanted, stdout, stderr pattern, stderr
  local what=$1 want=$2 got=$3 lines=$4 out=$5 pattern=$6 err=$7
  local n
  n=$(printf '%s' "$out" | grep -c . || true)
  if [ "$got" != "$want" ] || [ "$n" != "$lines" ] ||
     { [ -n "$pattern" ] && ! printf '%s' "$err" | grep -q -- "$pattern"; }; then
    echo "FAIL: $what: exit $got (want $want), $n output lines (want $lines), stderr: $err"
    fail=1
  fi
}
# info reads the pages' parameters only: a page whose pixels are damaged is listed like the others.
for case in "damaged-middle-page.tif:2:Unsupported marker type 0xb9:0" \
            "bad-directory-middle-page.tif:2:samples of different bit depths:1" \
            "bad-directory-first-page.tif:1:samples of different bit depths:1" \
            "cut-last-directory.tif:3:the file ends inside its directory:1"; do
  IFS=: read -r file bad message listed <<<"$case"
  out=$("$cli" info "$fixtures/$file" 2>"$tmp/err"); rc=$?
  if [ "$listed" = 1 ]; then  # the header and the two readable pages
    check "info $file" 1 $rc 3 "$out" "page $bad: $message" "$(cat "$tmp/err")"
  else
    check "info $file" 0 $rc 4 "$out" "" "$(cat "$tmp/err")"
  fi
  out=$("$cli" skew "$fixtures/$file" 2>"$tmp/err"); rc=$?
  check "skew $file" 1 $rc 2 "$out" "page $bad" "$(cat "$tmp/err")"
  good=$(case $bad in 1) echo 2,3;; 2) echo 1,3;; *) echo 1,2;; esac)
  "$cli" convert --pages "$good" "$fixtures/$file" "$tmp/ok.tif" 2>"$tmp/err"; rc=$?
  check "convert --pages $good $file" 0 $rc 0 "" "" "$(cat "$tmp/err")"
  out=$("$cli" info "$tmp/ok.tif" 2>&1)
  check "pages written from $file" 0 $? 3 "$out" "" ""
  "$cli" convert --pages "$bad" "$fixtures/$file" "$tmp/bad.tif" 2>"$tmp/err"; rc=$?
  check "convert --pages $bad $file" 1 $rc 0 "" "page $bad" "$(cat "$tmp/err")"
  "$cli" convert "$fixtures/$file" "$tmp/all.tif" 2>"$tmp/err"; rc=$?
  check "convert $file" 1 $rc 0 "" "page $bad" "$(cat "$tmp/err")"
  [ -e "$tmp/bad.tif" ] || [ -e "$tmp/all.tif" ] && { echo "FAIL: $file: output written for a bad page"; fail=1; }
done
exit $fail
