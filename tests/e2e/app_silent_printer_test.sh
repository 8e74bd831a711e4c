#!/bin/bash
# A printer that accepts the connection but never reads: a job to it ends
# aborted once nothing has moved for the stall limit, never "completed"
# while its bytes sit in socket buffers unacknowledged, small or large (a
# job small enough for the printer's own receive window is acknowledged by
# its TCP, which is all a socket can tell); Cancel-Job ends
# such a job at once; the server answers all along.
# Usage: app_silent_printer_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

cd "$APP_DIR" || exit 1
python3 "$APP_LIB_DIR/make-noise-pwg.py" noise.pwg 2 || app_die "cannot make the noise raster"
# Some 50 kB on the wire: more than the printer's receive window, less than
# what the sending socket holds, so the whole job fits in socket buffers.
python3 "$APP_LIB_DIR/make-pwg.py" small.pwg --fill 255 --noise 640 || app_die "cannot make small.pwg"
chmod a+r noise.pwg small.pwg

# The mute printer: a small receive window, and nothing ever read.
app_start_standin mute --no-read
mute=$STANDIN_PORT

APP_ENV=(ZEBU_PRINTER_STALL_SECONDS=4)
app_start_server
app_add_printer mute "socket://127.0.0.1:$mute"
message() {
  app_ipp mute Get-Job-Attributes "ATTR integer job-id $1 ATTR keyword requested-attributes job-state-message" \
    "DISPLAY job-state-message" | tail -n 1
}
has_job() { [ -n "$(app_active_job mute)" ]; }
answers() { app_ipp mute Get-Printer-Attributes "ATTR keyword requested-attributes printer-state" >/dev/null; }

for doc in small.pwg noise.pwg; do
  app_print_bg mute "$APP_DIR/$doc" image/pwg-raster
  app_poll has_job || app_die "no job for $doc"
  job=$(app_active_job mute)
  check answers "$doc: the server answers while the printer does not read"
  app_wait_job mute "$job"
  check [ "$APP_STATE" = aborted ] "$doc to a printer that never reads: aborted, not completed ($APP_STATE)"
  msg=$(message "$job")
  check grep -q "stopped taking data" <<<"$msg" "  ... and says why: $msg"
  wait "$APP_BG_PID" 2>/dev/null
done

# Cancel-Job while the job waits on the mute printer.
app_print_bg mute "$APP_DIR/noise.pwg" image/pwg-raster
app_poll has_job || app_die "no job to cancel"
job=$(app_active_job mute)
app_ipp mute Cancel-Job "ATTR integer job-id $job" >/dev/null
app_wait_job mute "$job"
check [ "$APP_STATE" = canceled ] "Cancel-Job ends a job stuck on the mute printer ($APP_STATE)"
check grep -q "^connection [0-9]* held, not read" "$APP_DIR/mute.log" "the jobs' connections reached the mute printer"
check app_no_page_files "no page file is left in the spool directory"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
