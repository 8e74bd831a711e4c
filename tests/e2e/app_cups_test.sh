#!/bin/bash
# A driverless CUPS queue on a zebu-printer-app printer: a private cupsd
# (tests/e2e/lib.sh) makes the queue with `lpadmin -m everywhere` from what
# the application advertises, and `lp` of a PDF reaches printer-standin
# through the application. A raster job the queue streams while the printer
# is off, when the server restarts before the printer answers, is sent again
# by the queue and printed after the start.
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

# --- A streamed job waiting for a printer that is off when the server stops
# (systemctl restart, a package upgrade): the queue is told to send it again
# (server-error-service-unavailable) and, the server started again, the job
# prints once the printer is back.
app_off_port
off=$OFF_PORT
app_add_printer later "socket://127.0.0.1:$off"
lpadmin -p later -E -v "$(app_uri later)" -m everywhere || e2e_die "lpadmin -m everywhere failed"
urf=$APP_DIR/later.urf
gs -q -dSAFER -sDEVICE=appleraster -dcupsColorSpace=18 -dcupsBitsPerColor=8 -r600 -sPAPERSIZE=a4 -o "$urf" \
  -dFirstPage=1 -dLastPage=2 "$sample" >/dev/null || app_die "cannot make the Apple raster"
chmod a+r "$urf"
# The queue would make PDF of it, which the server keeps in its spool; sent
# as it is (raw), the server reads it as the Apple raster it is, a stream.
e2e_print later "$urf" -o raw
app_wait_line "$APP_LOG" "Unable to open device 'socket://127.0.0.1:$off'"
check grep -q "Send-Document Auto-typed \"document-format\"='image/urf'" "$APP_LOG" "the queue streams the job as Apple raster"
app_stop_server
check grep -q "asking the client to send the job again" "$APP_LOG" "  ... which waited for its printer when the server stopped"
app_start_standin_on later "$off"
APP_SAME_PORT=1 app_start_server
e2e_wait_job "$E2E_JOB" later
check grep -q "\[Job $E2E_JOB\] Retrying job on same printer" "$E2E_DIR/log/error_log" "  ... the queue sent it again"
check [ "$E2E_STATE" = completed ] "  ... the queue's job completed ($E2E_STATE)"
check grep -q '^job [0-9]* end EndOfJob pages=2$' "$APP_DIR/later.log" "  ... printed after the start: $(grep ' end ' "$APP_DIR/later.log")"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
