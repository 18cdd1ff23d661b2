#!/usr/bin/env bash
# vellumo-cli convert --pages: the pages kept, in the order listed, across several inputs (each
# page told apart by its width), and lists that name a page twice or beyond the last page.
# Usage: pages_order.sh PATH/TO/vellumo-cli
set -uo pipefail
cli=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
fail=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}
for w in 1 2 3 4; do
  { printf 'P5\n%d 1\n255\n' "$w"; head -c "$w" /dev/zero; } >"w$w.pgm"
done
widths() { "$cli" info "$@" | tail -n +2 | cut -f3 | tr '\n' ' ' | sed 's/ $//'; }

while IFS='|' read -r list expect; do
  rm -f out*.pgm
  "$cli" convert --pages "$list" w1.pgm w2.pgm w3.pgm w4.pgm out.pgm 2>err
  check "--pages $list: exit status" 0 "$?"
  # shellcheck disable=SC2046
  check "--pages $list: widths in order" "$expect" "$(widths $(ls out*.pgm))"
done <<'ROWS'
3,1|3 1
4,2,3,1|4 2 3 1
2-4|2 3 4
4|4
1,4,2|1 4 2
ROWS
"$cli" convert --pages 1 --pages 4,2 w1.pgm w2.pgm w3.pgm w4.pgm joined.pgm 2>err
check "--pages given twice: one list" "1 4 2" "$(widths joined_*.pgm)"

for list in 2,2 5 0 3-1; do
  "$cli" convert --pages "$list" w1.pgm w2.pgm w3.pgm w4.pgm bad.pgm 2>err
  check "--pages $list: exit status" 2 "$?"
  check "--pages $list: nothing written" "" "$(ls bad* 2>/dev/null)"
done
exit $fail
