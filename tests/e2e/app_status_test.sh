#!/bin/bash
# The printer's state through the query layer: Status? over the device's
# back channel while the printer is idle becomes printer-state-reasons
# (ready: none; an error the printer waits out: other; an error it cannot
# leave by itself: other and offline), a printer without a back channel
# (file://) is ready, and a job sent to a printer in such an error ends
# with the reason before any of it is sent.
# Usage: app_status_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"

failures=0
check() {
  local msg=${*: -1}
  if "${@:1:$#-1}"; then echo "ok   $msg"; else echo "FAIL $msg"; failures=$((failures + 1)); fi
}
reasons() {
  app_ipp "$1" Get-Printer-Attributes "ATTR keyword requested-attributes printer-state-reasons" \
    "DISPLAY printer-state-reasons" | tail -n 1 | tr -d ' '
}

cd "$APP_DIR" || exit 1
mkdir -p prn && chmod 777 prn
app_start_server
app_start_standin ready --status 1
app_add_printer ready "socket://127.0.0.1:$STANDIN_PORT"
app_start_standin waiting --status 3001
app_add_printer waiting "socket://127.0.0.1:$STANDIN_PORT"
app_start_standin stopped --status 3038
app_add_printer stopped "socket://127.0.0.1:$STANDIN_PORT"
app_add_printer file "file://$APP_DIR/prn"

# PAPPL asks the driver at most about once a second, on Get-Printer-Attributes.
reasons_become() { [ "$(reasons "$1")" = "$2" ]; }
check app_poll reasons_become ready none "a ready printer: none"
check grep -Eq '^job [0-9]+ query Status\? answer=1' "$APP_DIR/ready.log" "the idle printer was asked Status?"
check app_poll reasons_become waiting other "code 3001, an error the printer waits out: other"
check app_poll reasons_become stopped other,offline "code 3038, an error it cannot leave by itself: other, offline"
check app_poll reasons_become file none "no back channel (file://): ready"

app_print stopped "$(realpath "$APP_LIB_DIR/sample.pdf")" application/pdf
app_wait_job stopped "$APP_JOB"
check [ "$APP_STATE" = aborted ] "a job for the stopped printer is aborted ($APP_STATE)"
message=$(app_ipp stopped Get-Job-Attributes "ATTR integer job-id $APP_JOB ATTR keyword requested-attributes job-state-message" \
  "DISPLAY job-state-message" | tail -n 1)
check grep -q "cannot recover" <<<"$message" "with the reason: $message"
check sh -c "! grep -q ' start$' '$APP_DIR/stopped.log'" "nothing of the job was sent"
check app_no_page_files "no page file left"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
