#!/bin/bash
# A driverless CUPS queue on a zebu-printer-app printer: a private cupsd
# (tests/e2e/lib.sh) makes the queue with `lpadmin -m everywhere` from what
# the application advertises, and `lp` of a PDF reaches printer-standin
# through the application.
# Usage: app_cups_test.sh APP STANDIN FILTER
# Needs root (exit 77 = skipped otherwise).
set -uo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the driverless CUPS test needs root (private cupsd, mount namespace)"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
e2e_enter_namespace "$0" "$@"
source "$here/app_lib.sh"
app_init "$1" "$2"
filter=$(realpath "$3")
sample=$APP_DIR/rects.pdf  # three A4 pages
bash "$here/make-rects-pdf.sh" "$sample" || app_die "cannot make $sample"
trap 'app_cleanup; e2e_cleanup' EXIT
trap 'exit 143' TERM INT
e2e_install_packages "${E2E_CUPS_PACKAGES[@]}"

source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

app_start_server
app_start_standin printer --out "$APP_DIR/out"
app_add_printer lp "socket://127.0.0.1:$STANDIN_PORT"
e2e_start_cupsd "$filter"
lpadmin -p zebu -E -v "$(app_uri lp)" -m everywhere || e2e_die "lpadmin -m everywhere failed"
ppd=$E2E_DIR/root/ppd/zebu.ppd
app_poll test -s "$ppd" || e2e_die "cupsd wrote no PPD for the queue"  # it writes its files a little later
check grep -q '^\*OpenUI \*Duplex' "$ppd" "the driverless queue offers two-sided printing"
check grep -q '^\*PageSize .*B5' "$ppd" "the driverless queue offers the printer's sizes"
check grep -q '^\*cupsFilter2: "application/vnd.cups-pdf application/pdf ' "$ppd" "CUPS sends PDF on as PDF"
check sh -c "! grep -q 'A4.Borderless' '$ppd'" "sheets with the printer's margins, not borderless"
e2e_print zebu "$sample" -o sides=two-sided-long-edge
e2e_wait_job "$E2E_JOB" zebu
check [ "$E2E_STATE" = completed ] "the CUPS job completed ($E2E_STATE)"
app_wait_line "$APP_DIR/printer.log" '^job [0-9]+ end EndOfJob pages=4$'
log=$APP_DIR/printer.log
check grep -q '^job [0-9]* header .*Sides=TwoSidedLongEdge;' "$log" "two-sided long edge reached the printer"
check [ "$(grep -c '^job [0-9]* page .*media=na_a4_210x297mm' "$log")" = 4 ] "three A4 pages and the blank back"
check app_no_page_files "no page file left in the application's spool directory"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
