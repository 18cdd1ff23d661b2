#!/usr/bin/env bash
# vellumo-cli runs on the core alone: no Qt library may be linked into it, and the drawing
# libraries of the metafile renderer (librsvg, cairo, libwmf, libemf2svg) are loaded only when a
# metafile is read, never at start.
set -euo pipefail
cli=$1
if ldd "$cli" | grep -i 'libQt'; then
  echo "vellumo-cli links Qt" >&2
  exit 1
fi
if ldd "$cli" | grep -E 'librsvg|libcairo|libwmf|libemf2svg'; then
  echo "vellumo-cli loads the metafile libraries at start" >&2
  exit 1
fi
