#!/usr/bin/env bash
# vellumo-cli scan against the scanner library's test backend (a virtual scanner): one page
# into a PNM file equal to what scanimage writes, every feeder sheet into one TIFF file or one
# file per page, and a scanner that does not open (exit 1, nothing written).
# Usage: scan.sh PATH/TO/vellumo-cli
set -uo pipefail
cli=$1
found=0
for d in /usr/lib/x86_64-linux-gnu/sane /usr/lib/aarch64-linux-gnu/sane /usr/lib/sane /usr/local/lib/sane; do
  [ -e "$d/libsane-test.so.1" ] && found=1
done
if [ $found -eq 0 ]; then
  echo "scanner test backend not installed: skipped"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo test > "$tmp/dll.conf"
cat > "$tmp/test.conf" <<'CONF'
number_of_devices 2
mode Gray
depth 8
resolution_min 1.0
resolution_max 1200.0
resolution_quant 1.0
resolution 50.0
test-picture "Color pattern"
geometry_min 0.0
geometry_max 200.0
geometry_quant 1.0
tl_x 0.0
tl_y 0.0
br_x 40.0
br_y 50.0
CONF
export SANE_CONFIG_DIR=$tmp
fail=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}
cd "$tmp" || exit 1
# Each run within a time limit: a scan stuck in the scanner library fails the check (status
# 124) instead of holding up the test run.
run() { timeout 120 "$cli" "$@"; }

out=$(run scan --list); rc=$?
check "list: exit status" 0 "$rc"
check "list: devices" "test:0 test:1" "$(echo "$out" | cut -f1 | tr '\n' ' ' | sed 's/ $//')"

run scan --device test:0 --mode color --resolution 30 page.ppm 2>err; rc=$?
check "one page: exit status" 0 "$rc"
check "one page: file" "page.ppm" "$(ls *.ppm 2>/dev/null | tr '\n' ' ' | sed 's/ $//')"
if command -v scanimage >/dev/null && python3 -c 'import PIL' 2>/dev/null; then
  scanimage -d test:0 --format=pnm --mode Color --depth 8 --resolution 30 > oracle.ppm 2>/dev/null
  same=$(python3 -c 'import sys; from PIL import Image; a=Image.open("page.ppm").convert("RGB"); b=Image.open("oracle.ppm").convert("RGB"); print(a.size==b.size and a.tobytes()==b.tobytes())')
  check "one page: pixels equal scanimage's" "True" "$same"
fi

run scan --device test:0 --mode gray --resolution 10 --source "Automatic Document Feeder" all.tif 2>err; rc=$?
check "feeder into TIFF: exit status" 0 "$rc"
check "feeder into TIFF: pages" 10 "$(run info all.tif | tail -n +2 | wc -l)"

run scan --device test:1 --mode lineart --resolution 10 --source ADF sheet.png 2>err; rc=$?
check "feeder into PNG: exit status" 0 "$rc"
check "feeder into PNG: files" 10 "$(ls sheet_*.png | wc -l)"
check "feeder into PNG: first name" sheet_0001.png "$(ls sheet_*.png | head -1)"

run scan --device test:99 none.tif 2>err; rc=$?
check "missing scanner: exit status" 1 "$rc"
check "missing scanner: no output" 0 "$(ls none.tif 2>/dev/null | wc -l)"
check "missing scanner: message" 1 "$(grep -c 'test:99' err)"

run scan --mode sepia x.tif 2>err; rc=$?
check "bad mode: exit status" 2 "$rc"

exit $fail
