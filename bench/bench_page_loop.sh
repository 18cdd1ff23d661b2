#!/usr/bin/env bash
# The window's commands over a whole document beside `vellumo-cli convert` and ImageMagick doing
# the same work on the same file: a PAGES-page (default 500) A4 300 dpi bilevel G4 document made
# by make_fax_document. For each command: the command's own time in the window's code
# (bench_page_loop: the shell without a window, or the main window offscreen with
# VELLUMO_BENCH_WINDOW=1), the whole vellumo-cli run (load, work, save as G4) and the whole
# ImageMagick run, as process CPU seconds (user + system; a shared machine disturbs them less
# than the clock), the ratio window / vellumo-cli, and each process's peak memory. ImageMagick
# holds every page of a file in its pixel cache, which the usual resource policy caps far below
# 500 A4 pages: it runs on a MAGICK_PAGES-page document (default 10) of the same pages and its
# time is scaled to PAGES (its peak memory is that of the small run).
#
# Usage: bench_page_loop.sh [BUILD]      (BUILD defaults to ../build)
# Env:   PAGES (500), VELLUMO_BENCH_DATA (/tmp/vellumo-bench-data), VELLUMO_BENCH_WINDOW (0),
#        COMMANDS ("rotate negative deskew trim resize saveas"), MAGICK (1: run ImageMagick),
#        BENCH (another bench_page_loop program, e.g. one built from an older tree), MAGICK_PAGES
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
pages=${PAGES:-500}
data=${VELLUMO_BENCH_DATA:-/tmp/vellumo-bench-data}
commands=${COMMANDS:-rotate negative deskew trim resize saveas}
bench=${BENCH:-$build/bench/bench_page_loop}
cli=$build/cli/vellumo-cli
maker=$build/bench/make_fax_document
for p in "$bench" "$cli"; do [ -x "$p" ] || { echo "bench_page_loop: $p not built"; exit 1; }; done
command -v /usr/bin/time >/dev/null || { echo "bench_page_loop: /usr/bin/time not installed"; exit 1; }
magick=
if [ "${MAGICK:-1}" = 1 ] && command -v convert >/dev/null; then magick=convert; fi
mkdir -p "$data"
magick_pages=${MAGICK_PAGES:-10}
document() {  # document PAGES: the path of the PAGES-page document, made once
  local d=$data/fax-a4-g4-$1.tif
  if [ ! -f "$d" ]; then
    [ -x "$maker" ] || { echo "bench_page_loop: $maker not built" >&2; exit 1; }
    "$maker" -n "$1" -c g4 "$d" >/dev/null
  fi
  echo "$d"
}
doc=$(document "$pages")
small=$(document "$magick_pages")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
window=()
[ "${VELLUMO_BENCH_WINDOW:-0}" = 1 ] && window=(--window)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} VELLUMO_NO_UPDATE_CHECK=1

# timed LOG CMD...: runs CMD under /usr/bin/time -v; prints "cpu-seconds peak-MB".
timed() {
  local log=$1
  shift
  /usr/bin/time -v "$@" >"$log.out" 2>"$log" || { echo "failed: $*" >&2; cat "$log" >&2; return 1; }
  awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} /Maximum resident/ {m=$2}
              END {printf "%.2f %.0f\n", u + s, m / 1024}' "$log"
}

cli_args() {
  case $1 in
    rotate) echo "--rotate 90" ;;
    negative) echo "--negative" ;;
    deskew) echo "--deskew=5,0.5" ;;
    trim) echo "--trim" ;;
    resize) echo "--resize long:1280:lanczos3:shrink" ;;
    autocontrast) echo "--autocontrast" ;;
    saveas) echo "" ;;
  esac
}
magick_args() {
  case $1 in
    rotate) echo "-rotate -90" ;;
    negative) echo "-negate" ;;
    deskew) echo "-deskew 40% +repage" ;;
    trim) echo "-trim +repage" ;;
    resize) echo "-filter Lanczos -resize 1280x1280>" ;;
    autocontrast) echo "-normalize" ;;
    saveas) echo "" ;;
  esac
}

echo "document: $doc ($pages pages, $(du -h "$doc" | cut -f1)); window: ${window[*]:-shell without a window}"
[ -n "$magick" ] && echo "ImageMagick: $small ($magick_pages pages), time scaled to $pages pages"
printf '%-13s %9s %9s %9s %7s %7s %9s %9s %9s\n' command window-s cli-s magick-s w/cli w/magick window-MB cli-MB magick-MB
for c in $commands; do
  line=$(timed "$out/w.log" "$bench" "${window[@]}" "$doc" "$c" "$out/window.tif")
  wpeak=${line#* }
  wcpu=$(awk -v c="$c" '$1 == c {print $4}' "$out/w.log.out")
  # shellcheck disable=SC2046
  read -r ccpu cpeak < <(timed "$out/c.log" "$cli" convert $(cli_args "$c") "$doc" "$out/cli.tif")
  mcpu=- mpeak=- wm=-
  if [ -n "$magick" ]; then
    # shellcheck disable=SC2046
    if read -r mcpu mpeak < <(timed "$out/m.log" "$magick" "$small" $(magick_args "$c") -compress Group4 "$out/magick.tif" 2>/dev/null) &&
      [ -n "$mcpu" ]; then
      mcpu=$(awk -v t="$mcpu" -v a="$pages" -v b="$magick_pages" 'BEGIN {printf "%.2f", t * a / b}')
      wm=$(awk -v a="$wcpu" -v b="$mcpu" 'BEGIN {printf "%.2f", a / b}')
    else
      mcpu=failed mpeak=-
    fi
  fi
  wc=$(awk -v a="$wcpu" -v b="$ccpu" 'BEGIN {printf "%.2f", a / b}')
  printf '%-13s %9s %9s %9s %7s %7s %9s %9s %9s\n' "$c" "$wcpu" "$ccpu" "$mcpu" "$wc" "$wm" "$wpeak" "$cpeak" "$mpeak"
  grep -E '^(view|host|message)' "$out/w.log.out" | sed 's/^/              /'
done
