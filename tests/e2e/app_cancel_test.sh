#!/bin/bash
# Cancel-Job during a job, and a printer that goes away mid-job: the wire
# stays well formed (a cancel ends with CancelJob? between data chunks),
# a cancelled job ends canceled and one that lost its printer aborted with the reason, no page file is left,
# and the application goes on to print the next job, queued ones included.
# Usage: app_cancel_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

cd "$APP_DIR" || exit 1
# Four pages of noise: about 4 MB of page data each, more than the socket buffers hold.
python3 "$APP_LIB_DIR/make-noise-pwg.py" noise.pwg 4 || app_die "cannot make the noise raster"
python3 "$APP_LIB_DIR/make-noise-pwg.py" small.pwg 1 || app_die "cannot make the noise raster"
app_start_server

# Cancel-Job while the printer has stopped reading after page 1.
app_start_standin printer --pause-after-page 1
log=$APP_DIR/printer.log
standin=$STANDIN_PID
app_add_printer lp "socket://127.0.0.1:$STANDIN_PORT"
app_print_bg lp "$APP_DIR/noise.pwg" image/pwg-raster
app_wait_line "$log" "^job [0-9]+ paused after page 1"
job=$(app_active_job lp)
[ -n "$job" ] || app_die "no job is being processed: $(cat bg-print.out)"
cancel=$(app_ipp lp Cancel-Job "ATTR integer job-id $job")
check [ $? -eq 0 ] "Cancel-Job of job $job accepted"
kill -USR1 "$standin"
app_wait_job lp "$job"
check [ "$APP_STATE" = canceled ] "a user's cancel ends canceled ($APP_STATE)"
app_wait_line "$log" "^job [0-9]+ end "
check grep -Eq "^job [0-9]+ end CancelJob\? pages=[1-3]$" "$log" "the printer heard CancelJob? between pages or chunks: $(grep ' end ' "$log" | tail -1)"
check sh -c "! grep -q ' error ' '$log'" "the stream stayed well formed"
check app_no_page_files "no page file left after the cancel"

app_print lp "$APP_DIR/small.pwg" image/pwg-raster
app_wait_job lp "$APP_JOB"
check [ "$APP_STATE" = completed ] "the next job prints ($APP_STATE)"
app_poll sh -c "[ \$(grep -c '^job [0-9]* paused after page 1' '$log') -ge 2 ]" || app_die "the next job did not reach the printer"
kill -USR1 "$standin"
app_wait_line "$log" "^job [0-9]+ end EndOfJob pages=1$"

# A printer that closes the connection after 100 KB of the first job, and
# takes the next connection in full.
app_start_standin dying --drop-after 100000
dying=$APP_DIR/dying.log
app_add_printer gone "socket://127.0.0.1:$STANDIN_PORT"
# The second job as PDF: spooled, it waits in the queue behind the first.
app_print_bg gone "$APP_DIR/small.pwg" image/pwg-raster
has_active_job() { [ -n "$(app_active_job "$1")" ]; }
app_poll has_active_job gone || app_die "the job to the dying printer did not start: $(cat bg-print.out)"
first=$(app_active_job gone)
app_print gone "$(realpath "$APP_LIB_DIR/sample.pdf")" application/pdf
second=$APP_JOB
app_wait_job gone "$first"
check [ "$APP_STATE" = aborted ] "the job whose printer went away is aborted ($APP_STATE)"
message=$(app_ipp gone Get-Job-Attributes "ATTR integer job-id $first ATTR keyword requested-attributes job-state-message" \
  "DISPLAY job-state-message" | tail -n 1)
check grep -q "printer went away" <<<"$message" "the reason is given: $message"
app_wait_job gone "$second"
check [ "$APP_STATE" = completed ] "the job queued behind it prints ($APP_STATE)"
check grep -Eq "^job [0-9]+ connection dropped after" "$dying" "the printer went away during the first job"
check app_poll grep -Eq "^job [0-9]+ end EndOfJob pages=2$" "$dying" "the next connection carried the queued job whole"
check app_no_page_files "no page file left after the lost printer"
check kill -0 "$APP_PID" "the application is still running"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
