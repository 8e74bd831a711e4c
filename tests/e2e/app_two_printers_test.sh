#!/bin/bash
# Two printers of one server print the same document at the same time.
# PAPPL numbers jobs per printer, so both jobs are job 1: their page files
# must not meet in the one spool directory. The left printer says it is
# warming up until the right one's job has printed, so the two jobs are
# under way together whatever the machine's load.
# Usage: app_two_printers_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

cd "$APP_DIR" || exit 1
doc=$APP_DIR/two.pdf
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile="$doc" \
  -c "/Helvetica findfont 40 scalefont setfont 100 400 moveto (one) show showpage 100 400 moveto (two) show showpage" ||
  app_die "cannot make $doc"
chmod a+r "$doc"

app_start_server
status=$APP_DIR/left.status
echo 2003 >"$status"  # warming up: a job waits for it
app_start_standin left --status-file "$status"
app_add_printer left "socket://127.0.0.1:$STANDIN_PORT"
app_start_standin right
app_add_printer right "socket://127.0.0.1:$STANDIN_PORT"

app_print left "$doc" application/pdf
left=$APP_JOB
app_wait_line "$APP_DIR/left.log" "^job 1 query Status\? answer=2003$"
app_print right "$doc" application/pdf
right=$APP_JOB
check [ "$left" = "$right" ] "both printers number the job alike ($left, $right)"
app_wait_job right "$right"
check [ "$APP_STATE" = completed ] "right: the job completes ($APP_STATE)"
[ "$APP_STATE" = completed ] && app_wait_line "$APP_DIR/right.log" "^job 1 end "
check grep -Eq "^job 1 end EndOfJob pages=2$" "$APP_DIR/right.log" "right: the printer printed both pages: $(grep ' end ' "$APP_DIR/right.log")"
check [ "$(app_job_state left "$left")" = processing ] "  ... while the left printer's job waited for its printer ($(app_job_state left "$left"))"

echo 1 >"$status"
app_wait_job left "$left"
check [ "$APP_STATE" = completed ] "left: the job completes once its printer is ready ($APP_STATE)"
[ "$APP_STATE" = completed ] && app_wait_line "$APP_DIR/left.log" "^job 1 end "
check grep -Eq "^job 1 end EndOfJob pages=2$" "$APP_DIR/left.log" "left: the printer printed both pages: $(grep ' end ' "$APP_DIR/left.log")"
check sh -c "! grep -q \"Cannot lock the job's page files\" '$APP_LOG'" "no job found its page files taken"
check app_no_page_files "no page file is left in the spool directory"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
