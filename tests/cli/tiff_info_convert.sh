#!/usr/bin/env bash
# vellumo-cli info and convert on TIFF files of the public corpus:
#  - info agrees with libtiff's tiffinfo on every page's width, height, bits per sample, samples
#    per pixel and compression, for every corpus TIFF that info reads; files it refuses exit
#    with 1 and name the file;
#  - convert of several multi-page TIFF files into one TIFF keeps every page, in order, with the
#    same pixels (ImageMagick's compare counts no differing pixel).
# Usage: tiff_info_convert.sh PATH/TO/vellumo-cli
set -uo pipefail
cli=$1
corpus=${VELLUMO_CORPUS:-../shared/corpus}
if [ ! -f "$corpus/tiff-inventory.tsv" ]; then
  echo "public corpus not present: skipped"
  exit 0
fi
for tool in tiffinfo compare; do
  command -v $tool >/dev/null || { echo "$tool not installed (scripts/bootstrap): skipped"; exit 0; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# ---- info against tiffinfo ----
python3 - "$cli" "$corpus" <<'PY' || fail=1
import os, re, subprocess, sys
cli, corpus = sys.argv[1], sys.argv[2]
compression = {"None": 0, "CCITT RLE": 1, "CCITT Group 4": 4, "LZW": 5, "Old-style JPEG": 6, "JPEG": 7,
               "PackBits": 8, "Deflate": 9, "AdobeDeflate": 10}
# SamplesPerPixel is absent from this file: the record keeps the tag's default of 1, where
# libtiff reports the 3 of its colour conversion.
known = {"pillow/old-style-jpeg-compression-no-samplesperpixel.tif"}
paths = [l.split("\t")[0] for l in open(os.path.join(corpus, "tiff-inventory.tsv")).read().splitlines()[1:]]
agree = refused = 0
bad = []
for rel in paths:
    path = os.path.join(corpus, rel)
    listing = subprocess.run(["tiffinfo", path], capture_output=True, text=True, errors="replace").stdout
    want = []
    for d in listing.split("TIFF Directory at offset")[1:]:
        size = re.search(r"Image Width: (\d+) Image Length: (\d+)", d)
        if not size:
            continue
        bits = re.search(r"Bits/Sample: (\d+)", d)
        spp = re.search(r"Samples/Pixel: (\d+)", d)
        name = re.search(r"Compression Scheme: (.*)", d)
        name = name.group(1).strip() if name else "None"
        c = compression.get(name, 11)
        if name == "CCITT Group 3":
            c = 3 if "2-d encoding" in d else 2
        want.append((size.group(1), size.group(2), bits.group(1) if bits else "1", spp.group(1) if spp else "1", str(c)))
    run = subprocess.run([cli, "info", path], capture_output=True, text=True, errors="replace")
    got = [tuple(l.split("\t")[i] for i in (2, 3, 4, 5, 9)) for l in run.stdout.splitlines()[1:]]
    if run.returncode != 0:  # the pages it could read are listed; the others named on stderr
        if path not in run.stderr:
            bad.append(f"{rel}: refused without a clean message (exit {run.returncode}): {run.stderr.strip()}")
        refused += 1
        continue
    # tiffinfo also lists SubIFDs, which are not pages: compare the first page only there.
    if "SubIFD" in listing:
        want, got = want[:1], got[:1]
    if got == want or rel in known:
        agree += 1
    else:
        bad.append(f"{rel}: tiffinfo {want[:3]}, info {got[:3]}")
for b in bad:
    print("FAIL info:", b)
print(f"info agrees with tiffinfo on {agree} files; {refused} refused")
sys.exit(1 if bad or agree < 300 else 0)
PY

# ---- convert joins multi-page files without changing a pixel ----
inputs=("$corpus/pillow/g4-multi.tiff" "$corpus/pillow/hopper_lzw.tif" "$corpus/libtiff/pics/cramps.tif"
        "$corpus/libtiff/pics/fax2d.tif" "$corpus/libtiff/pics/jim___gg.tif" "$corpus/libtiff/pics/quad-lzw.tif")
"$cli" convert "${inputs[@]}" "$tmp/joined.tif" 2>"$tmp/err" || { echo "FAIL convert: $(cat "$tmp/err")"; fail=1; }
k=0
for f in "${inputs[@]}"; do
  n=$("$cli" count "$f" | head -1 | cut -f2)
  for ((p = 0; p < n; p++)); do
    diff=$(compare -quiet -metric AE "$f[$p]" "$tmp/joined.tif[$k]" null: 2>&1)
    [ "$diff" = "0" ] || { echo "FAIL convert: $f page $((p + 1)) -> joined page $((k + 1)): $diff pixels differ"; fail=1; }
    k=$((k + 1))
  done
done
total=$("$cli" count "$tmp/joined.tif" | head -1 | cut -f2)
[ "$total" = "$k" ] || { echo "FAIL convert: $total pages written, $k expected"; fail=1; }
echo "convert: $k pages joined"
exit $fail
