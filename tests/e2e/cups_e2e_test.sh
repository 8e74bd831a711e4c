#!/bin/bash
# Prints through a real, private CUPS scheduler with the project's PPD and
# filter into printer-standin, and checks what the printer received.
#
# Usage: cups_e2e_test.sh FILTER STANDIN PPD
#   FILTER   the built raster2jbig
#   STANDIN  the built printer-standin
#   PPD      the PPD compiled from ppd/raster2jbig.drv.in
# Needs root (exit 77 = skipped otherwise). Everything it starts or creates is
# gone when it ends.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
e2e_begin "FILTER STANDIN PPD" 3 "$@"
FILTER=$(realpath "$1")
E2E_STANDIN=$(realpath "$2")
PPD=$(realpath "$3")
e2e_start_cupsd "$FILTER"
# The measuring document: a black rectangle at a known place on each page.
SAMPLE=$E2E_DIR/rects.pdf
bash "$here/make-rects-pdf.sh" "$SAMPLE" || e2e_die "cannot make $SAMPLE"

source "$here/check.sh"

# Value of KEY on the stand-in's line for page PAGE of job JOB.
field() {
  awk -v j="$2" -v p="$3" -v k="$4" '$1 == "job" && $2 == j && $3 == "page" && $4 == p {
    for (i = 5; i <= NF; i++) if (index($i, k "=") == 1) print substr($i, length(k) + 2) }' "$1"
}
lacks() { ! grep -q "$1" "$2"; }
count_pages() { grep -c "^job $2 page " "$1"; }
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(d <= t && -d <= t) }'; }
ratio_in() { awk -v a="$1" -v b="$2" -v lo="$3" -v hi="$4" 'BEGIN { r = a / b; exit !(r >= lo && r <= hi) }'; }

# The sample's rectangles in points from the top-left corner (x0 y0 x1 y1)
# and their white bars (see make-rects-pdf.sh).
rect=("" "60 60 300 300 1" "300 300 540 560 2" "60 600 540 780 3")

# Checks page PAGE of job JOB against sample page N rendered at XDPI x YDPI.
check_sample_page() {
  local log=$1 job=$2 page=$3 n=$4 xdpi=$5 ydpi=$6 x0 y0 x1 y1 bars ink black want
  read -r x0 y0 x1 y1 bars <<<"${rect[$n]}"
  ink=$(field "$log" "$job" "$page" ink)
  black=$(field "$log" "$job" "$page" black)
  want=$(awk -v x0="$x0" -v y0="$y0" -v x1="$x1" -v y1="$y1" -v b="$bars" -v xd="$xdpi" -v yd="$ydpi" \
    'BEGIN { printf "%d %d %d %d %d", x0*xd/72, y0*yd/72, x1*xd/72 - 1, y1*yd/72 - 1,
             ((x1-x0)*(y1-y0) - b*16*0.6*(y1-y0)) * xd/72 * yd/72 }')
  local -a w=($want) got=(${ink//,/ })
  check [ "${#got[@]}" -eq 4 ] "job $job page $page has ink (${ink:-none})"
  [ "${#got[@]}" -eq 4 ] || return
  local xt=$((xdpi / 50)) yt=$((ydpi / 50))  # half a millimetre
  check near "${got[0]}" "${w[0]}" $xt "job $job page $page ink starts at x ${got[0]} (sample: ${w[0]})"
  check near "${got[1]}" "${w[1]}" $yt "job $job page $page ink starts at y ${got[1]} (sample: ${w[1]})"
  check near "${got[2]}" "${w[2]}" $xt "job $job page $page ink ends at x ${got[2]} (sample: ${w[2]})"
  check near "${got[3]}" "${w[3]}" $yt "job $job page $page ink ends at y ${got[3]} (sample: ${w[3]})"
  check ratio_in "$black" "${w[4]}" 0.97 1.03 "job $job page $page has $black black pixels (sample: ${w[4]})"
}

# --- Two-sided, two collated copies, darkness 3: 3 pages + blank, twice. ---
e2e_start_standin printer --out "$E2E_DIR/out"
log=$E2E_DIR/printer.log
e2e_add_queue r2j "$PPD" "$E2E_STANDIN_PORT"

e2e_print r2j "$SAMPLE" -n 2 -o Collate=True -o Duplex=DuplexNoTumble -o GammaDarkness=darkness3
e2e_wait_job "$E2E_JOB" r2j
e2e_wait_line "$log" "^job 1 end "
check [ "$E2E_STATE" = completed ] "job 1 completed (state $E2E_STATE)"
check grep -qx "job 1 end EndOfJob pages=8" "$log" "job 1 ends with EndOfJob after 8 pages"
check grep -qx "job 1 header Resolution=600x600;MediaType=plain;Sides=TwoSidedLongEdge;Copies=1;MediaInputTrayCheck=auto;" "$log" \
  "job 1 header: 600x600, plain, long-edge duplex, the filter makes the copies"
for p in 1 2 3 4 5 6 7 8; do
  check [ "$(field "$log" 1 $p media)" = na_a4_210x297mm ] "job 1 page $p is A4"
  w=$(field "$log" 1 $p width) h=$(field "$log" 1 $p height)
  check [ $((w % 8)) -eq 0 ] "job 1 page $p width $w is a whole number of bytes"
  check near "$w" 4961 7 "job 1 page $p width $w is A4 at 600 dpi"
  check near "$h" 7016 2 "job 1 page $p height $h is A4 at 600 dpi"
done
for p in 1 2 3; do check_sample_page "$log" 1 $p $p 600 600; done
check [ "$(field "$log" 1 4 ink)" = none ] "job 1 page 4 is the blank back side"
for p in 1 2 3 4; do
  check [ "$(field "$log" 1 $((p + 4)) black)" = "$(field "$log" 1 $p black)" ] "job 1 copy 2 page $p equals copy 1"
done
impressions=$(ipptool -T 5 -d "job_id=$E2E_JOB" "ipp://127.0.0.1:$E2E_CUPS_PORT/printers/r2j" \
  "$E2E_LIB_DIR/job-impressions.test" 2>/dev/null | tail -n 1 | tr -d ' ')
check [ "$impressions" = 8 ] "CUPS counted 8 impressions for job 1 from the filter's PAGE: lines (got $impressions)"

# --- 1200x600 dpi on Letter, thick paper, two uncollated copies. ---
e2e_print r2j "$SAMPLE" -n 2 -o Collate=False -o Quality=1200*600dpi -o PageSize=Letter -o MediaType=Thick
e2e_wait_job "$E2E_JOB" r2j
e2e_wait_line "$log" "^job 2 end "
check [ "$E2E_STATE" = completed ] "job 2 completed (state $E2E_STATE)"
check grep -qx "job 2 end EndOfJob pages=3" "$log" "job 2 ends with EndOfJob after 3 pages (the printer makes the copies)"
check grep -qx "job 2 header Resolution=1200x600;MediaType=Thick;Sides=OneSided;Copies=2;MediaInputTrayCheck=auto;" "$log" \
  "job 2 header: 1200x600, thick, one-sided, 2 copies for the printer"
for p in 1 2 3; do
  check [ "$(field "$log" 2 $p media)" = na_LETTER_216x279mm ] "job 2 page $p is Letter"
  check near "$(field "$log" 2 $p width)" 10200 7 "job 2 page $p is 10200 pixels wide (8.5 in at 1200 dpi)"
  check near "$(field "$log" 2 $p height)" 6600 2 "job 2 page $p is 6600 pixels high (11 in at 600 dpi)"
  check [ "$(field "$log" 2 $p black)" -gt 1000000 ] "job 2 page $p has ink"
done
ink=($(field "$log" 2 1 ink | tr , ' '))
check ratio_in $((ink[2] - ink[0] + 1)) $((ink[3] - ink[1] + 1)) 1.95 2.05 \
  "job 2 page 1: the square is twice as many pixels wide as high (1200x600)"

# --- A raster file straight to the queue: CUPS names it as the filter's
# seventh argument and gives it nothing on standard input. ---
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=cups -dcupsColorSpace=18 -dcupsBitsPerColor=8 -r600 \
  -sPAPERSIZE=a4 -dFIXEDMEDIA -sOutputFile="$E2E_DIR/sample.ras" "$SAMPLE" || e2e_die "cannot make the raster"
e2e_print r2j "$E2E_DIR/sample.ras"
e2e_wait_job "$E2E_JOB" r2j
e2e_wait_line "$log" "^job 3 end "
check [ "$E2E_STATE" = completed ] "the raster job completed (state $E2E_STATE)"
check grep -qx "job 3 end EndOfJob pages=3" "$log" "the raster file's 3 pages reached the printer"
for p in 1 2 3; do check_sample_page "$log" 3 $p $p 600 600; done

# --- Two documents in one job: the filter runs once per document into one
# backend connection, so the printer gets two whole jobs back to back. ---
out=$(lp -d r2j "$SAMPLE" "$E2E_DIR/sample.ras") || e2e_die "lp failed: $out"
E2E_JOB=$(sed -n 's/^request id is [^ ]*-\([0-9][0-9]*\) .*/\1/p' <<<"$out")
e2e_wait_job "$E2E_JOB" r2j
e2e_wait_line "$log" "^job 5 end "
check [ "$E2E_STATE" = completed ] "the two-document job completed (state $E2E_STATE)"
check grep -qx "job 4 end EndOfJob pages=3" "$log" "document 1 is a whole job of 3 pages"
check grep -qx "job 5 end EndOfJob pages=3" "$log" "document 2 is a whole job of 3 pages"
check lacks "error" "$log" "the two-document stream is well formed"

# --- Cancelled while printing: the printer sees CancelJob? and no cut chunk. ---
# The stand-in stops reading after the first page, so the filter is still
# sending when the job is cancelled; it reads on once CUPS has cancelled it.
gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 \
  -dFIXEDMEDIA -sOutputFile="$E2E_DIR/noise.pdf" - <<'PS' || e2e_die "cannot make the noise PDF"
%!PS
/row 400 string def
3 { 595 842 scale
    400 400 8 [400 0 0 -400 0 400] { 0 1 399 { row exch rand -7 bitshift 255 and put } for row } image
    showpage } repeat
PS
e2e_start_standin stalling --jobs 1 --pause-after-page 1
clog=$E2E_DIR/stalling.log
stalling_pid=$E2E_STANDIN_PID
e2e_add_queue r2jcancel "$PPD" "$E2E_STANDIN_PORT"
e2e_print r2jcancel "$E2E_DIR/noise.pdf" -n 10
e2e_wait_line "$clog" "^job 1 paused after page"
cancel "$E2E_JOB" || e2e_die "cancel failed"
e2e_poll e2e_job_done "$E2E_JOB" r2jcancel || e2e_die "the cancelled job did not end"
kill -USR1 "$stalling_pid"
e2e_wait_job "$E2E_JOB" r2jcancel
e2e_wait_line "$clog" "^job 1 end "
check [ "$E2E_STATE" = canceled ] "job 3 was cancelled (state $E2E_STATE)"
check grep -q "^job 1 end CancelJob? pages=" "$clog" "job 3 ends at the printer with CancelJob?"
check lacks "error" "$clog" "job 3: every chunk the printer received was whole"
pages=$(count_pages "$clog" 1)
check [ "$pages" -lt 30 ] "job 3 stopped before all 30 pages were sent ($pages sent)"

echo "--- printer-standin summaries ---"
cat "$log" "$clog"
if [ $failures -ne 0 ]; then
  e2e_show_log
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
