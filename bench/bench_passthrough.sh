#!/usr/bin/env bash
# Side-by-side benchmark of unedited pages leaving as they are coded: vellumo-cli convert, with
# and without --reencode, against libtiff's tiff2pdf and tiffcp and img2pdf. Wall time, CPU time
# (user + system), peak memory (GNU time) and output size for each; the ratios to the peers are
# on CPU time, the figure to compare on a shared machine.
#
#   bench/bench_passthrough.sh [build-dir] [fax-pages] [colour-pages]
#
# Documents (made with make_fax_document and libtiff's tiffcp / ppm2tiff):
#   g4-one-strip   A4 300 dpi text-like G4 pages, one strip per page     -> PDF, -> TIFF
#   g4-strips      the same pages in strips of 64 rows                    -> PDF
#   jpeg-colour    A4 150 dpi colour pages, JPEG (YCbCr) in one strip     -> PDF
#   jpeg-strips    the same pages in strips of 64 rows (joined for the PDF) -> PDF
set -euo pipefail
build=${1:-build}
faxPages=${2:-500}
colourPages=${3:-100}
cli="$build/cli/vellumo-cli"
make="$build/bench/make_fax_document"
for t in "$cli" "$make"; do [ -x "$t" ] || { echo "$t not built" >&2; exit 1; }; done
[ -x /usr/bin/time ] || { echo "GNU time missing (scripts/bootstrap installs it)" >&2; exit 1; }
for t in tiffcp tiff2pdf ppm2tiff qpdf; do command -v $t >/dev/null || { echo "$t missing" >&2; exit 1; }; done

work=$(mktemp -d "${TMPDIR:-/tmp}/vl-bench-pass.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Ten distinct pages, repeated.
"$make" -n 10 -c none "$work/ten.tif" >/dev/null
tiffcp -c g4 -r 4000 "$work/ten.tif" "$work/ten-g4.tif"
tiffcp -c g4 -r 64 "$work/ten.tif" "$work/ten-g4-strips.tif"
repeat() {  # repeat SOURCE PAGES OUT
  local inputs=() n=$(( ($2 + 9) / 10 ))
  for ((i = 0; i < n; ++i)); do inputs+=("$1"); done
  tiffcp "${inputs[@]}" "$3.all"
  tiffcp "$3.all,0-$(($2 - 1))" "$3" 2>/dev/null || cp "$3.all" "$3"
  rm -f "$3.all"
}
repeat "$work/ten-g4.tif" "$faxPages" "$work/g4-one-strip.tif"
repeat "$work/ten-g4-strips.tif" "$faxPages" "$work/g4-strips.tif"

# A colour page: gradients and stripes, 1240 x 1754.
python3 - "$work/colour.ppm" <<'EOF'
import sys
w, h = 1240, 1754
rows = bytearray()
for y in range(h):
    r = bytes(((x * 255) // w) for x in range(w))
    g = bytes([(y * 255) // h]) * w
    b = bytes((((x // 40 + y // 40) % 2) * 200) for x in range(w))
    row = bytearray(3 * w)
    row[0::3], row[1::3], row[2::3] = r, g, b
    rows += row
with open(sys.argv[1], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h) + rows)
EOF
ppm2tiff -c jpeg:75 -r 2000 "$work/colour.ppm" "$work/colour-rgb.tif"
tiffcp -c jpeg:75 -r 2000 "$work/colour-rgb.tif" "$work/colour.tif" 2>/dev/null || cp "$work/colour-rgb.tif" "$work/colour.tif"
ppm2tiff -c jpeg:75 -r 64 "$work/colour.ppm" "$work/colour-strips.tif"
inputs=() strips=()
for ((i = 0; i < colourPages; ++i)); do inputs+=("$work/colour.tif"); strips+=("$work/colour-strips.tif"); done
tiffcp "${inputs[@]}" "$work/jpeg-colour.tif"
tiffcp "${strips[@]}" "$work/jpeg-strips.tif"
rm -f "$work"/ten*.tif "$work"/colour*

printf '%-44s %8s %8s %10s %10s %8s\n' "case / program" "wall s" "CPU s" "peak MiB" "out MiB" "CPU x"
declare -A base
run() {  # run CASE NAME OUT COMMAND...: the first run of a case is the peer the others are set against
  local kind=$1 name=$2 out=$3
  shift 3
  if ! /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/log.txt" 2>&1; then
    printf '%-44s failed: %s\n' "$kind / $name" "$(tail -1 "$work/log.txt")"
    return
  fi
  local wall cpu rss size ratio
  cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.3f", s }' "$work/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; printf "%.2f", s }' "$work/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/time.txt")
  size=$(awk -v b="$(stat -c %s "$out")" 'BEGIN { printf "%.1f", b / 1048576 }')
  [ -n "${base[$kind]:-}" ] || base[$kind]=$cpu
  ratio=$(awk -v a="$cpu" -v b="${base[$kind]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  case $out in
    *.pdf) qpdf --check "$out" >/dev/null 2>&1 || name="$name (qpdf errors)" ;;
  esac
  printf '%-44s %8s %8s %10s %10s %8s\n' "$kind / $name" "$wall" "$cpu" "$rss" "$size" "$ratio"
  rm -f "$out"
}

for doc in g4-one-strip g4-strips; do
  in="$work/$doc.tif"
  run "$doc to PDF" tiff2pdf "$work/o.pdf" tiff2pdf -o "$work/o.pdf" "$in"
  command -v img2pdf >/dev/null && run "$doc to PDF" img2pdf "$work/o.pdf" img2pdf -o "$work/o.pdf" "$in"
  run "$doc to PDF" "vellumo-cli convert" "$work/o.pdf" "$cli" convert --pdf-compression g4 "$in" "$work/o.pdf"
  run "$doc to PDF" "vellumo-cli convert --reencode" "$work/o.pdf" \
    "$cli" convert --reencode --pdf-compression g4 "$in" "$work/o.pdf"
done
in="$work/g4-one-strip.tif"
run "g4-one-strip to TIFF" "tiffcp" "$work/o.tif" tiffcp "$in" "$work/o.tif"
run "g4-one-strip to TIFF" "vellumo-cli convert" "$work/o.tif" "$cli" convert "$in" "$work/o.tif"
run "g4-one-strip to TIFF" "vellumo-cli convert --reencode" "$work/o.tif" "$cli" convert --reencode "$in" "$work/o.tif"
# The peer that reads JPEG-in-TIFF pages (img2pdf decodes them) first; tiff2pdf copies the data.
for doc in jpeg-colour jpeg-strips; do
  in="$work/$doc.tif"
  command -v img2pdf >/dev/null && run "$doc to PDF" img2pdf "$work/o.pdf" img2pdf -o "$work/o.pdf" "$in"
  run "$doc to PDF" tiff2pdf "$work/o.pdf" tiff2pdf -o "$work/o.pdf" "$in"
  run "$doc to PDF" "vellumo-cli convert" "$work/o.pdf" "$cli" convert --pdf-compression jpeg "$in" "$work/o.pdf"
  run "$doc to PDF" "vellumo-cli convert --reencode" "$work/o.pdf" \
    "$cli" convert --reencode --pdf-compression jpeg "$in" "$work/o.pdf"
done
