#!/bin/bash
# The preview (scripts/preview.sh) as a user runs it, without root or a
# scheduler: a one-page A4 document becomes one PNG of an A4 sheet at
# 600 dpi; with lp-style options (A5, 1200x600 dpi, two collated copies)
# two PNGs of an A5 sheet at 1200x600 dpi.
# Usage: preview_test.sh BUILD-DIR
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD-DIR" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
command -v gs >/dev/null && { command -v cupsfilter >/dev/null || [ -x /usr/sbin/cupsfilter ]; } ||
  { echo "SKIP: needs ghostscript and cupsfilter (cups)"; exit 77; }
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
near() { [ $(($1 - $2)) -le $3 ] && [ $(($2 - $1)) -le $3 ]; }
png_size() { # width and height from the IHDR chunk
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }'
}

gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sPAPERSIZE=a4 -dFIXEDMEDIA -sOutputFile="$t/one.pdf" - <<'PS' || exit 1
%!PS
/Helvetica 24 selectfont 72 700 moveto (One page) show
0.5 setgray 72 72 451 500 rectfill
showpage
PS

bash "$repo/scripts/preview.sh" --build "$build" --out "$t/a4" "$t/one.pdf" > "$t/a4.txt" 2>&1
check [ $? -eq 0 ] "the preview of a one-page document succeeds"
pngs=("$t"/a4/*.png)
check [ "${#pngs[@]}" -eq 1 ] "one PNG came out (${pngs[*]##*/})"
read -r w h < <(png_size "$t/a4/job1-page001.png")
check near "${w:-0}" 4961 7 "it is A4 wide at 600 dpi (${w:-?} px)"
check near "${h:-0}" 7016 2 "it is A4 high at 600 dpi (${h:-?} px)"
check grep -q "^job 1 page 1 media=na_a4_210x297mm " "$t/a4.txt" "the printer was told A4"
check grep -q "INFO: raster2jbig (PID [0-9]*) exited with no errors" "$t/a4/filters.log" "the filter exited cleanly"

bash "$repo/scripts/preview.sh" --build "$build" --out "$t/a5" "$t/one.pdf" \
  -o PageSize=A5 -o Quality=1200*600dpi -o Collate=True -n 2 > "$t/a5.txt" 2>&1
check [ $? -eq 0 ] "the preview with options succeeds"
pngs=("$t"/a5/*.png)
check [ "${#pngs[@]}" -eq 2 ] "two copies came out (${pngs[*]##*/})"
read -r w h < <(png_size "$t/a5/job1-page002.png")
check near "${w:-0}" 6992 7 "the copy is A5 wide at 1200 dpi (${w:-?} px)"
check near "${h:-0}" 4961 2 "the copy is A5 high at 600 dpi (${h:-?} px)"
check grep -q "^job 1 header Resolution=1200x600;" "$t/a5.txt" "the job asked for 1200x600 dpi"

if [ $failures -ne 0 ]; then
  echo "--- preview output ---"; cat "$t/a4.txt" "$t/a5.txt"
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
