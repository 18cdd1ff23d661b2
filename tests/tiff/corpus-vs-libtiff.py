#!/usr/bin/python3
"""Every page of the public corpus's TIFF files through vellumo-cli against libtiff.

usage: corpus-vs-libtiff.py VELLUMO_CLI [CORPUS] [--list]

For each file of CORPUS/tiff-inventory.tsv (default ../shared/corpus) and each of its pages
(tests/fixtures/tiff/page-counts.tsv), the reference is libtiff's decoding of that page alone
(tiffcp FILE,K, then tiff2rgba -c none); ours is `vellumo-cli convert --pages K+1 FILE out.png`.
A page counts when libtiff decodes it. Colours are compared premultiplied by alpha, as
tiff2rgba gives them. Also counts the pages `vellumo-cli info` lists against the page count.
Prints the figures (pixel-exact, within 2 levels, pages ours refuses) and, with --list, each
page that is not exact. Needs Debian's python3-pil and libtiff-tools.
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def rgba_pixels(path):
    im = Image.open(path)
    im.load()
    return im.convert("RGBA")


def compare(ours, ref, straight_alpha):
    """Largest difference of R, G, B (premultiplied) between the two RGBA images."""
    if ours.size != ref.size:
        return 999
    worst = 0
    a = ours.tobytes()
    b = ref.tobytes()
    for i in range(0, len(a), 4):
        al = a[i + 3]
        for k in range(3):
            v = a[i + k]
            if straight_alpha and al != 255:
                v = (v * al + 127) // 255
            d = abs(v - b[i + k])
            if d > worst:
                worst = d
                if worst > 2:
                    return worst
    return worst


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    listing = "--list" in sys.argv
    cli = os.path.abspath(args[0])
    corpus = args[1] if len(args) > 1 else os.path.join(os.path.dirname(__file__), "../../../shared/corpus")
    counts_file = os.path.join(os.path.dirname(__file__), "../fixtures/tiff/page-counts.tsv")
    counts = {}
    for line in open(counts_file):
        p, n = line.rstrip("\n").split("\t")[:2]
        if n.isdigit():
            counts[p] = int(n)
    stats = dict(pages=0, referenced=0, exact=0, near=0, refused=0, info_lines=0)
    notes = []
    with tempfile.TemporaryDirectory() as tmp:
        for rel, n in sorted(counts.items()):
            path = os.path.join(corpus, rel)
            if n == 0 or not os.path.exists(path):
                continue
            info = run([cli, "info", path])
            stats["info_lines"] += max(0, len(info.stdout.decode(errors="replace").splitlines()) - 1)
            for k in range(min(n, 16)):
                stats["pages"] += 1
                one = os.path.join(tmp, "one.tif")
                ref = os.path.join(tmp, "ref.tif")
                out = os.path.join(tmp, "out.png")
                for f in (one, ref, out):
                    if os.path.exists(f):
                        os.remove(f)
                r1 = run(["tiffcp", "%s,%d" % (path, k), one])
                r2 = run(["tiff2rgba", "-c", "none", one, ref]) if r1.returncode == 0 else r1
                err = (r1.stderr + r2.stderr).decode(errors="replace")
                bad = [l for l in err.splitlines() if l and "arning" not in l and "an not handle" not in l]
                try:
                    theirs = rgba_pixels(ref) if r2.returncode == 0 and not bad and os.path.exists(ref) else None
                except Exception:
                    theirs = None
                if theirs is None:
                    continue
                stats["referenced"] += 1
                name = "%s[%d]" % (rel, k)
                r = run([cli, "convert", "--pages", str(k + 1), path, out])
                if r.returncode != 0 or not os.path.exists(out):
                    stats["refused"] += 1
                    notes.append("refused %s: %s" % (name, r.stderr.decode(errors="replace").strip()))
                    continue
                ours = rgba_pixels(out)
                d = compare(ours, theirs, True)
                if d == 0:
                    stats["exact"] += 1
                elif d <= 2:
                    stats["near"] += 1
                    notes.append("within %d %s" % (d, name))
                else:
                    notes.append("differs %s (%s)" % (name, "size" if d == 999 else "by more than 2"))
    print("pages %(pages)d, with a libtiff reference %(referenced)d: exact %(exact)d, within 2 %(near)d, "
          "refused by vellumo-cli %(refused)d; info lines %(info_lines)d" % stats)
    if listing:
        for n in notes:
            print("  " + n)


main()
