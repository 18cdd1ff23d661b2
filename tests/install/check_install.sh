#!/usr/bin/env bash
# `cmake --install` puts the program, its desktop entry and its icon where the desktop looks for
# them, and the entry is one the desktop accepts.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/vellumo"
entry="$prefix/share/applications/vellumo.desktop"
test -f "$entry"
test -f "$prefix/share/icons/hicolor/scalable/apps/vellumo.svg"
grep -qx 'Exec=vellumo %F' "$entry"
grep -qx 'Icon=vellumo' "$entry"
grep -q '^MimeType=.*image/tiff;' "$entry"
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$entry" 2>&1) || { echo "$out" >&2; exit 1; }
  [ -z "$out" ] || { echo "$out" >&2; exit 1; }
fi
# Every type the entry names is one the shared MIME database knows.
if [ -f /usr/share/mime/types ]; then
  for t in $(sed -n 's/^MimeType=//p' "$entry" | tr ';' ' '); do
    grep -qx "$t" /usr/share/mime/types || { echo "unknown MIME type $t" >&2; exit 1; }
  done
fi
echo "installed entry and icon are in place"
