#!/bin/bash
# page-ranges as a client asks it, checked on the pages the printer
# decoded: PDF and PostScript through Ghostscript's page selection; a PWG
# raster document's pages outside the range read and left out (IPP has the
# printer print the pages of the range of every document it takes the
# attribute for); a JPEG is its one page. A range past the document's end
# prints nothing and the job still completes; two-sided jobs get their
# blank back after the pages printed.
# Usage: app_page_ranges_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
cd "$APP_DIR" || exit 1

# Three A4 pages, each with its ink at a place of its own, in every format.
bash "$APP_LIB_DIR/make-rects-pdf.sh" rects.pdf || app_die "cannot make rects.pdf"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ps2write -sOutputFile=rects.ps rects.pdf || app_die "gs ps2write failed"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -dcupsColorSpace=18 -dcupsBitsPerColor=8 -r600 \
  -sPAPERSIZE=a4 -dFIXEDMEDIA -dPDFFitPage -sOutputFile=rects.pwg rects.pdf 2>/dev/null || app_die "gs pwgraster failed"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -r100 -dLastPage=1 -sOutputFile=rects.jpg rects.pdf ||
  app_die "gs jpeggray failed"

app_start_server
app_start_standin printer
app_add_printer lp "socket://127.0.0.1:$STANDIN_PORT"
log=$APP_DIR/printer.log

# The ink boxes of a document's pages printed whole, one per line.
inks() {
  local i
  for ((i = 1; i <= $(app_pages); i++)); do app_page_field ink "$i"; done
}
declare -A whole
for f in pdf:application/pdf ps:application/postscript pwg:image/pwg-raster; do
  app_print_read lp "$log" "rects.${f%%:*}" "${f#*:}"
  whole[${f%%:*}]=$(inks)
  check [ "$(app_pages)" = 3 ] "${f%%:*} printed whole: three pages"
done
check [ "$(sed -n 2p <<<"${whole[pdf]}")" != "$(sed -n 3p <<<"${whole[pdf]}")" ] "the pages' ink tells them apart"

# FORMAT RANGE PAGES [SIDES]: the pages that arrive, by their number in the
# document (the blank back as 0).
cases=(
  "pdf 2-2 2" "pdf 2-3 2,3" "pdf 3-9 3" "pdf 1-1 1"
  "ps 2-3 2,3" "ps 3-3 3"
  "pwg 2-2 2" "pwg 1-2 1,2" "pwg 3-7 3"
  "pdf 2-2 2,0 two-sided-long-edge" "pwg 3-3 3,0 two-sided-short-edge" "pwg 1-2 1,2 two-sided-long-edge"
)
for c in "${cases[@]}"; do
  read -r fmt range want sides <<<"$c"
  case $fmt in pdf) type=application/pdf ;; ps) type=application/postscript ;; pwg) type=image/pwg-raster ;; esac
  extra=()
  [ -n "${sides:-}" ] && extra=("keyword sides $sides")
  app_print_read lp "$log" "rects.$fmt" "$type" "rangeOfInteger page-ranges $range" "${extra[@]}"
  got=() i=0
  while read -r ink; do
    i=$((i + 1))
    if [ "$(app_page_field black "$i")" = 0 ]; then got+=(0); continue; fi
    n=$(grep -nxF -- "$ink" <<<"${whole[$fmt]}" | cut -d: -f1 | head -n 1)
    got+=("${n:-?}")
  done < <(inks)
  printed=$(IFS=,; echo "${got[*]}")
  check [ "$printed" = "$want" ] "$fmt page-ranges $range ${sides:-}: pages $want arrive (got $printed)"
done

# Past the document's end, and a JPEG's one page: nothing is printed, the
# job completes; the printer sees only the next job's page.
for c in "rects.pdf application/pdf 4-6" "rects.pwg image/pwg-raster 5-5" "rects.jpg image/jpeg 2-2"; do
  read -r file type range <<<"$c"
  mark=$(wc -l <"$log")
  app_print lp "$file" "$type" "rangeOfInteger page-ranges $range"
  app_wait_job lp "$APP_JOB"
  check [ "$APP_STATE" = completed ] "$file page-ranges $range: the job completes ($APP_STATE)"
  app_print_read lp "$log" rects.jpg image/jpeg "rangeOfInteger page-ranges 1-1"
  check [ "$(tail -n +$((mark + 1)) "$log" | grep -c '^job [0-9]* page ')" = 1 ] \
    "$file page-ranges $range: no page is printed (only the next job's JPEG page)"
done
check app_no_page_files "no page file left"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
