#!/bin/bash
# The printer's state through the query layer: Status? over the device's
# back channel while the printer is idle becomes printer-state-reasons
# (ready: none; an error the printer waits out: other; an error it cannot
# leave by itself: other and offline), a printer without a back channel
# (file://) is ready, and a job sent to a printer in such an error ends
# with the reason before any of it is sent. A printer that never answers is
# taken for ready after one unanswered query (PAPPL waits 10 s for it) and
# is not asked again for a while.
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
app_start_standin ready --status 1
app_add_printer ready "socket://127.0.0.1:$STANDIN_PORT"
app_start_standin waiting --status 3001
app_add_printer waiting "socket://127.0.0.1:$STANDIN_PORT"
app_start_standin stopped --status 3038
app_add_printer stopped "socket://127.0.0.1:$STANDIN_PORT"
app_add_printer file "file://$APP_DIR/prn"
# A printer that takes everything and never answers.
cat >silent.py <<'PY'
import socket, threading
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0)); s.listen(8)
print("listening on 127.0.0.1:%d" % s.getsockname()[1], flush=True)
def take(c):
    n = 0
    while True:
        d = c.recv(65536)
        if not d:
            break
        n += len(d)
    print("took %d bytes" % n, flush=True)
while True:
    c, _ = s.accept()
    threading.Thread(target=take, args=(c,), daemon=True).start()
PY
python3 silent.py >silent.log 2>&1 &
APP_STANDIN_PIDS+=($!)
app_poll grep -qs '^listening on ' silent.log || app_die "the silent printer did not start"
app_add_printer silent "socket://127.0.0.1:$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' silent.log)"

# PAPPL asks the driver at most about once a second, on Get-Printer-Attributes.
reasons_become() { [ "$(reasons "$1")" = "$2" ]; }
check app_poll reasons_become ready none "a ready printer: none"
check grep -Eq '^job [0-9]+ query Status\? answer=1' "$APP_DIR/ready.log" "the idle printer was asked Status?"
check app_poll reasons_become waiting other "code 3001, an error the printer waits out: other"
check app_poll reasons_become stopped other,offline "code 3038, an error it cannot leave by itself: other, offline"
check app_poll reasons_become file none "no back channel (file://): ready"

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
check app_poll reasons_become silent none "no answer on the back channel: ready"
app_print silent "$(realpath "$APP_LIB_DIR/sample.pdf")" application/pdf
app_wait_job silent "$APP_JOB"
check [ "$APP_STATE" = completed ] "a job for the silent printer prints ($APP_STATE)"
check app_poll grep -Eq '^took [1-9][0-9]{2,} bytes' silent.log "and its data reached the printer"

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
