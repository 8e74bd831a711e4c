#!/bin/bash
# The application and the filter send the same bytes for the same page and
# settings: one raster page (a gray ramp with text) at every darkness level
# and the coarse screen, and at two scale ratios, printed through
# zebu-printer-app to a file:// device and through raster2jbig run as CUPS
# runs it; job header, page headers and page data must be equal.
# Usage: app_same_bytes_test.sh APP STANDIN FILTER PPD
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
filter=$(realpath "$3")
ppd=$(realpath "$4")
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) is not installed"; exit 77; }

source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

cd "$APP_DIR" || exit 1
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -dcupsColorSpace=18 -dcupsBitsPerColor=8 -r600 -sPAPERSIZE=a4 \
  -dFIXEDMEDIA -sOutputFile=page.pwg -c '0 1 99 { dup 100 div setgray 5.95 mul 0 5.95 421 rectfill } for
  /Helvetica findfont 48 scalefont setfont 0 setgray 72 600 moveto (LP5200 same bytes) show showpage' 2>/dev/null ||
  app_die "gs failed"
mkdir -p prn filter spool-filter && chmod 777 prn
app_start_server
app_add_printer file "file://$APP_DIR/prn"

# ARGS: name, the filter's options, then the job attributes for the app.
compare() {
  local name=$1 filter_options=$2 prn
  shift 2
  app_print file "$APP_DIR/page.pwg" image/pwg-raster "$@"
  app_wait_job file "$APP_JOB"
  # The device names the file after the job: each is moved away once complete.
  app_poll sh -c '[ -n "$(ls prn)" ]' || app_die "no output file for job $APP_JOB"
  prn=$name.prn
  mv prn/* "$prn"
  PPD=$ppd RASTER2JBIG_SPOOLDIR=$APP_DIR/spool-filter "$filter" 7 tester page 1 "$filter_options" page.pwg \
    >"filter/$name.bin" 2>"filter/$name.log" || app_die "the filter failed: $(tail -5 "filter/$name.log")"
  pages_of "$prn" "$name.app" || app_die "cannot read the app's stream $prn"
  pages_of "filter/$name.bin" "$name.filter" || app_die "cannot read the filter's stream"
  check grep -q ' page 1 media=na_a4_210x297mm width=4960 ' "$name.app/summary" "$name: the app sent the page"
  check cmp -s "$name.app/summary" "$name.filter/summary" "$name: the same job header and page headers as the filter"
  check cmp -s "$name.app/job1-page001.jbg" "$name.filter/job1-page001.jbg" "$name: the same page data as the filter"
}

# The stand-in checks a stream and writes what it carried: its summary lines
# (image file names left out) and each page's JBIG1 data as received.
pages_of() {  # STREAM DIR
  mkdir -p "$2" && "$APP_STANDIN" --bie "$2" "$1" | sed 's/ file=[^ ]*//' >"$2/summary"
}

compare coarse "GammaDarkness=darkness0" "keyword zebu-screen coarse"
compare level1 "GammaDarkness=darkness1" "integer print-darkness -100"
compare level2 "GammaDarkness=darkness2" "integer print-darkness -50"
compare level3 "GammaDarkness=darkness3" "integer print-darkness 0"
compare level4 "GammaDarkness=darkness4" "integer print-darkness 50"
compare level5 "GammaDarkness=darkness5" "integer print-darkness 100"
compare level3-scale50 "GammaDarkness=darkness3 ZEBUScale=50%" "integer zebu-scale 50"
compare coarse-scale150 "GammaDarkness=darkness0 ZEBUScale=150%" "keyword zebu-screen coarse" "integer zebu-scale 150"
sha256sum ./*.app/job1-page001.jbg | awk '{print $1}' | sort -u | wc -l | {
  read -r distinct
  check [ "$distinct" -eq 8 ] "the eight settings give eight different pages ($distinct)"
}
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
