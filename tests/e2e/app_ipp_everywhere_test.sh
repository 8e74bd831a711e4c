#!/bin/bash
# CUPS' own IPP Everywhere conformance file (ipp-everywhere.test) against a
# zebu-printer-app printer on a file:// device. Debian ships none of the PWG
# sample files it names: the 600 dpi 8-bit gray ones (the printer's) are
# made here with Ghostscript, every other one is an empty stand-in (ipptool
# stops a whole file at a missing FILE). The test passes when nothing fails
# but "PWG 5100.14 section 5.1/5.2", and that only for what this printer
# leaves out on purpose:
#   - identify-actions-default/-supported: the printer has no means to show
#     or sound anything (app/printer/printer_operations.h);
#   - overrides-supported: the printer takes its settings once per job.
# Usage: app_ipp_everywhere_test.sh APP STANDIN SAMPLE.PDF
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
sample=$(realpath "$3")
suite=/usr/share/cups/ipptool/ipp-everywhere.test
[ -f "$suite" ] || { echo "SKIP: $suite (cups-ipp-utils) is not there"; exit 77; }
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) is not installed"; exit 77; }

kit=$APP_DIR/kit
mkdir -p "$kit" && cd "$kit" || exit 1
grep -o 'FILE [^ ]*' "$suite" | awk '{print $2}' | grep -v '^\$' | sort -u | while read -r f; do
  mkdir -p "$(dirname "$f")" && : >"$f"
done
d=pwg-raster-samples-600dpi/sgray-8
pwg() { # OUT PAPERSIZE-OPTIONS INPUT...
  local out=$1 size=$2
  shift 2
  # shellcheck disable=SC2086
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -dcupsColorSpace=18 -dcupsBitsPerColor=8 -r600 $size \
    -dFIXEDMEDIA -dPDFFitPage -sOutputFile="$d/$out" "$@" 2>/dev/null || app_die "gs failed for $out"
}
pwg document-a4-sgray-8-600dpi.pwg -sPAPERSIZE=a4 "$sample"
pwg document-letter-sgray-8-600dpi.pwg -sPAPERSIZE=letter "$sample"
pwg onepage-a4-sgray-8-600dpi.pwg "-sPAPERSIZE=a4 -dLastPage=1" "$sample"
pwg onepage-letter-sgray-8-600dpi.pwg "-sPAPERSIZE=letter -dLastPage=1" "$sample"
for p in color gray; do
  pwg "$p.jpg-4x6-sgray-8-600dpi.pwg" "-dDEVICEWIDTHPOINTS=288 -dDEVICEHEIGHTPOINTS=432" \
    -c '0 1 9 { dup 10 div setgray 28.8 mul 0 28.8 432 rectfill } for showpage'
done
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -r100 -dLastPage=1 -sOutputFile=sample.jpg "$sample" 2>/dev/null

mkdir -p "$APP_DIR/prn" && chmod 777 "$APP_DIR/prn"
app_start_server
app_add_printer lp "file://$APP_DIR/prn"

ipptool -I -t -T 60 -f sample.jpg "$(app_uri lp)" "$suite" >"$APP_DIR/everywhere.out" 2>&1
grep -E '\[(PASS|FAIL|SKIP)\]' "$APP_DIR/everywhere.out" | sed 's/^ *//' >"$APP_DIR/everywhere.results"
pass=$(grep -c '\[PASS\]' "$APP_DIR/everywhere.results")
fail=$(grep -c '\[FAIL\]' "$APP_DIR/everywhere.results")
skip=$(grep -c '\[SKIP\]' "$APP_DIR/everywhere.results")
echo "ipp-everywhere.test: $pass passed, $fail failed, $skip skipped"
grep '\[FAIL\]' "$APP_DIR/everywhere.results"
unexpected=$(grep '\[FAIL\]' "$APP_DIR/everywhere.results" | grep -v -e 'PWG 5100.14 section 5.1/5.2')
missing=$(sed -n '/PWG 5100.14 section 5.1\/5.2/,/\[\(PASS\|SKIP\|FAIL\)\]/p' "$APP_DIR/everywhere.out" |
  sed -n 's/^ *EXPECTED: //p' | sort -u | grep -v -x -e identify-actions-default -e identify-actions-supported \
    -e overrides-supported)
status=0
if [ -n "$unexpected" ] || [ -n "$missing" ]; then
  echo "FAIL failures the printer application causes:"
  echo "$unexpected"
  echo "$missing"
  sed -n '/\[FAIL\]/,/^ *[A-Z0-9].*\[\(PASS\|SKIP\)\]/p' "$APP_DIR/everywhere.out" | head -80
  status=1
fi
[ "$pass" -ge 20 ] || { echo "FAIL only $pass tests passed"; status=1; }
grep -q 'Print onepage-a4 @ 600dpi, sgray-8 *\[PASS\]' "$APP_DIR/everywhere.results" ||
  { echo "FAIL the 600 dpi gray one-page A4 print test did not pass"; status=1; }
[ $status -eq 0 ] && echo "ok   nothing fails but what the printer leaves out on purpose"
exit $status
