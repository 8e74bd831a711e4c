#!/bin/bash
# The printer's state through the query layer: Status? over the device's
# back channel while the printer is idle becomes printer-state-reasons
# (ready: none; an error the printer waits out: other; an error it cannot
# leave by itself: other and offline), a printer without a back channel
# (file://) stays ready, and a job sent to a printer in such an error ends
# with the reason before any of it is sent. A printer that stops answering
# is taken for ready after one unanswered query (PAPPL waits 10 s for it)
# and is not asked again for a while. Each state is checked after the
# printer said something else first, so that none of them is the state a
# new printer starts in.
# Usage: app_status_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"

source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
reasons() {
  app_ipp "$1" Get-Printer-Attributes "ATTR keyword requested-attributes printer-state-reasons" \
    "DISPLAY printer-state-reasons" | tail -n 1 | tr -d ' '
}

cd "$APP_DIR" || exit 1
mkdir -p prn && chmod 777 prn
app_start_server
# Printers that first report an error the printer waits out (3001), then
# as the test writes their status files: one ready, one that stops answering.
echo 3001 >ready.status
app_start_standin ready --status-file "$APP_DIR/ready.status"
app_add_printer ready "socket://127.0.0.1:$STANDIN_PORT"
app_start_standin waiting --status 3001
app_add_printer waiting "socket://127.0.0.1:$STANDIN_PORT"
app_start_standin stopped --status 3038
app_add_printer stopped "socket://127.0.0.1:$STANDIN_PORT"
app_add_printer file "file://$APP_DIR/prn"
echo 3038 >silent.status
app_start_standin silent --status-file "$APP_DIR/silent.status"
app_add_printer silent "socket://127.0.0.1:$STANDIN_PORT"

# PAPPL asks the driver at most about once a second, on Get-Printer-Attributes.
reasons_become() { [ "$(reasons "$1")" = "$2" ]; }
check app_poll reasons_become ready other "code 3001 first: other"
echo 1 >ready.status
check app_poll reasons_become ready none "then ready (code 1): none"
check grep -Eq '^job [0-9]+ query Status\? answer=1' "$APP_DIR/ready.log" "  ... as the printer answered Status?"
check app_poll reasons_become waiting other "code 3001, an error the printer waits out: other"
check app_poll reasons_become stopped other,offline "code 3038, an error it cannot leave by itself: other, offline"
check reasons_become file none "no back channel (file://): ready"

# The code and its class, in the language the client asks in.
message() { # PRINTER LANGUAGE
  cat >"$APP_DIR/message.test" <<'T'
{ OPERATION Get-Printer-Attributes GROUP operation-attributes-tag
ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language $lang
ATTR uri printer-uri $uri ATTR keyword requested-attributes printer-state-message
STATUS successful-ok DISPLAY printer-state-message }
T
  ipptool -T 10 -d "lang=$2" "$(app_uri "$1")" "$APP_DIR/message.test" 2>/dev/null | tail -n 1 | sed 's/^ *//;s/ *$//'
}
message_becomes() { [ "$(message "$1" "$2")" = "$3" ]; }
check app_poll message_becomes waiting en "Printer status 3001 (waiting: a condition that passes, or that someone clears)" \
  "code 3001: its code and class in printer-state-message"
check message_becomes waiting zh-cn "打印机状态 3001（等待：会自行过去或需有人排除的状况）" "and in Chinese for a Chinese client"
check message_becomes stopped en "Printer status 3038 (error: one the printer cannot recover from by itself)" \
  "code 3038: an error the printer cannot recover from"
check message_becomes ready en "Idle." "a ready printer: PAPPL's own message"
for page in "en Printer status 3001 (waiting" "zh 打印机状态 3001（等待"; do
  curl -s --max-time 30 -H "Accept-Language: ${page%% *}" "http://localhost:$APP_PORT/waiting/" >status.html
  check grep -qF "${page#* }" status.html "the printer's web page (${page%% *}) shows it: ${page#* }"
done
# A condition that clears: the message goes with it.
echo 3012 >status-code
app_start_standin clears --status-file "$APP_DIR/status-code"
app_add_printer clears "socket://127.0.0.1:$STANDIN_PORT"
check app_poll message_becomes clears en "Printer status 3012 (waiting: a condition that passes, or that someone clears)" \
  "code 3012 while the printer reports it"
echo 1 >status-code
check app_poll message_becomes clears en "Idle." "and gone once it reports ready"
check app_poll reasons_become silent other,offline "the printer that will stop answering: 3038 first, other, offline"
echo silent >silent.status
check app_poll reasons_become silent none "it stops answering: taken for ready"
check grep -Eq '^job [0-9]+ query Status\? unanswered' "$APP_DIR/silent.log" "  ... after a Status? it did not answer"
asked() { grep -c 'query Status?' "$APP_DIR/silent.log"; }
before=$(asked)
for _ in 1 2 3; do reasons silent >/dev/null; sleep 1; done
check [ "$(asked)" = "$before" ] "  ... and it is not asked again for a while ($(asked) queries, $before before)"
app_print silent "$(realpath "$APP_LIB_DIR/sample.pdf")" application/pdf
app_wait_job silent "$APP_JOB"
check [ "$APP_STATE" = completed ] "a job for the silent printer prints ($APP_STATE)"
check app_poll grep -Eq '^job [0-9]+ end EndOfJob pages=2$' "$APP_DIR/silent.log" "and the printer received it whole"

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
