#!/bin/bash
# A network printer that is off for a moment is waited for: the jobs queued
# behind the one it lost print once it is back; one that stays off is tried
# for the bound its device URI names (contimeout=SECONDS) and its job ends
# aborted with the reason while the next waits its turn; and a PWG stream
# cut short is answered at once (third_party/pappl/patches 0202, 0203).
# One whose port never completes a connection holds nothing but its job
# while it is waited for (0202), or asked for its state (0302).
# Usage: app_printer_off_cut_stream_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
cd "$APP_DIR" || exit 1
pdf=$(realpath "$APP_LIB_DIR/sample.pdf")
python3 "$APP_LIB_DIR/make-pwg.py" cut.pwg --pages 2 --cut-rows 1000 || app_die "cannot make cut.pwg"
chmod a+r cut.pwg
app_start_server

message() {
  app_ipp "$1" Get-Job-Attributes "ATTR integer job-id $2 ATTR keyword requested-attributes job-state-message" \
    "DISPLAY job-state-message" | tail -n 1 | sed 's/^ *//; s/ *$//'
}
ended() { grep -c ' end EndOfJob ' "$1" 2>/dev/null; }

# --- Off for two seconds while jobs are queued: the job it was printing is
# lost, every job behind it prints once it is back.
app_start_standin first --pause-after-page 1
port=$STANDIN_PORT
app_add_printer lp "socket://127.0.0.1:$port"
jobs=()
for n in 1 2 3 4; do
  app_print lp "$pdf" application/pdf
  jobs+=("$APP_JOB")
done
app_wait_line "$APP_DIR/first.log" "paused after page 1"
# The jobs not started yet when it goes off (a paused printer's kernel has
# taken a job's last bytes, so one may have completed already).
waiting=()
for job in "${jobs[@]}"; do
  [ "$(app_job_state lp "$job")" = pending ] && waiting+=("$job")
done
kill "$STANDIN_PID"
wait "$STANDIN_PID" 2>/dev/null
sleep 2
app_start_standin_on back "$port"
lost=0 printed=0
for job in "${jobs[@]}"; do
  app_wait_job lp "$job"
  case $APP_STATE in
    aborted) lost=$((lost + 1)); app_log "job $job aborted: $(message lp "$job")" ;;
  esac
done
for job in "${waiting[@]}"; do
  [ "$(app_job_state lp "$job")" = completed ] && printed=$((printed + 1))
done
behind=${#waiting[@]}
check [ "$behind" -ge 1 ] "jobs were queued when the printer went off (${waiting[*]})"
check [ "$lost" -le 1 ] "  ... only the job being printed then is lost ($lost of ${#jobs[@]} aborted)"
check [ "$printed" = "$behind" ] "  ... the jobs queued behind it print once it is back ($printed of $behind completed)"
all_ended() { [ "$(ended "$APP_DIR/back.log")" -ge "$behind" ]; }
app_poll all_ended
check [ "$(ended "$APP_DIR/back.log")" -ge "$behind" ] "  ... each whole at the printer that is back ($(ended "$APP_DIR/back.log") ended there)"

# --- A printer that stays off: tried for contimeout=4 seconds, then the
# job ends aborted with the reason; the next job waits its turn meanwhile.
app_off_port
off=$OFF_PORT
app_add_printer off "socket://127.0.0.1:$off/?contimeout=4"
app_print off "$pdf" application/pdf
first=$APP_JOB
app_print off "$pdf" application/pdf
second=$APP_JOB
app_wait_job off "$first"
check [ "$APP_STATE" = aborted ] "a job whose printer stays off ends aborted ($APP_STATE)"
msg=$(message off "$first")
check grep -q "did not take a connection for 4 seconds" <<<"$msg" "  ... saying why: $msg"
state=$(app_job_state off "$second")
check [ "$state" != aborted ] "  ... the job behind it was not aborted with it ($state)"
app_start_standin_on late "$off"
app_wait_job off "$second"
check [ "$APP_STATE" = completed ] "  ... and prints once the printer comes ($APP_STATE: $(message off "$second"))"

# A cancel ends the wait for a printer that is off.
kill "$STANDIN_PID"
wait "$STANDIN_PID" 2>/dev/null
app_print off "$pdf" application/pdf
app_poll sh -c "[ \"\$(ipptool -T 5 -d job_id=$APP_JOB '$(app_uri off)' '$APP_LIB_DIR/job-state.test' 2>/dev/null | tail -n 1 | tr -d ' ')\" = processing ]" ||
  app_die "job $APP_JOB did not start"
app_ipp off Cancel-Job "ATTR integer job-id $APP_JOB" >/dev/null
app_wait_job off "$APP_JOB"
check [ "$APP_STATE" = canceled ] "a job cancelled while it waits for its printer ends canceled ($APP_STATE)"

# --- A printer whose port never completes a connection (never-accepts.py:
# each connect waits in SYN-SENT, as for a printer whose packets are
# dropped): while the server waits for it, nothing else waits with it. Each
# request below must be answered within a second (ipptool -T 1); a
# Print-Job saves the state, which takes every printer's lock.
app_start_never_accepts hung
hung=$STANDIN_PORT
app_add_printer hung "socket://127.0.0.1:$hung"
app_start_standin ok
app_add_printer ok "socket://127.0.0.1:$STANDIN_PORT"
# OPERATION on PRINTER with the attribute lines given, answered successful-ok within a second.
quick() {
  local printer=$1 op=$2 t
  shift 2
  t=$(mktemp "$APP_DIR/quick.XXXXXX.test")
  {
    echo "{ OPERATION $op GROUP operation-attributes-tag"
    echo 'ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en'
    echo 'ATTR uri printer-uri $uri ATTR name requesting-user-name tester'
    printf '%s\n' "$@"
    echo 'STATUS successful-ok DISPLAY job-id }'
  } >"$t"
  QUICK_OUT=$(timeout 10 ipptool -T 1 "$(app_uri "$printer")" "$t" 2>&1)
}
pdf_job() { quick "$1" Print-Job "ATTR mimeMediaType document-format application/pdf" "FILE $pdf"; }
app_print hung "$pdf" application/pdf
waiting=$APP_JOB
app_poll app_connecting "$hung" || app_die "job $waiting is not connecting to port $hung"
check quick hung Get-Printer-Attributes "ATTR keyword requested-attributes printer-state" \
  "while job $waiting's connect hangs, its printer's Get-Printer-Attributes is answered within a second"
check pdf_job ok "  ... so is a Print-Job to a second printer (which saves the state)"
second=$(sed -n 's/^ *\([0-9][0-9]*\) *$/\1/p' <<<"$QUICK_OUT" | tail -n 1)
check quick hung Get-Jobs "ATTR keyword which-jobs not-completed" "  ... and the waiting printer's Get-Jobs"
check app_connecting "$hung" "  ... the connect still waiting"
if [ -n "$second" ]; then
  app_wait_job ok "$second"
  check [ "$APP_STATE" = completed ] "  ... and the second printer prints meanwhile ($APP_STATE)"
fi
check quick hung Cancel-Job "ATTR integer job-id $waiting" "the waiting job's Cancel-Job is answered within a second"
ended=no until=$(($(date +%s) + 2))
while [ "$(date +%s)" -le "$until" ]; do
  ended=$(timeout 5 ipptool -T 1 -d job_id="$waiting" "$(app_uri hung)" "$APP_LIB_DIR/job-state.test" 2>/dev/null | tail -n 1 | tr -d ' ')
  [ "$ended" = canceled ] && break
  sleep 0.1
done
check [ "$ended" = canceled ] "  ... and ends it inside its connect within two seconds ($ended)"
check sh -c "! grep -q 'Unable to open device .*:$hung' '$APP_LOG'" "  ... no connect to it ever failed before that"

# The idle printer's state is asked for with a connection of its own: while
# that connect hangs, the printer's other requests and the second printer
# go on (third_party/pappl/patches 0302).
ipptool -T 50 "$(app_uri hung)" /usr/share/cups/ipptool/get-printer-attributes.test >/dev/null 2>&1 &
asking=$!
app_poll app_connecting "$hung" || app_die "no status query connects to port $hung"
check quick hung Get-Jobs "ATTR keyword which-jobs not-completed" \
  "while a status query's connect hangs, the printer's Get-Jobs is answered within a second"
check pdf_job ok "  ... so is a Print-Job to a second printer"
kill -KILL "$asking" 2>/dev/null  # it waits for that connect, and ends only at its answer
wait "$asking" 2>/dev/null

# A printer deleted while its job's connect hangs is gone within two seconds.
app_add_printer gone "socket://127.0.0.1:$hung"
app_print gone "$pdf" application/pdf
# The printers' ids and names, as "ID NAME" lines (the printer-id a printer
# made while the server runs reports is 0 in PAPPL 1.3.1).
printers() {
  cat >printers.test <<'EOF2'
{ OPERATION Get-System-Attributes GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri system-uri $uri ATTR keyword requested-attributes system-configured-printers
  STATUS successful-ok DISPLAY system-configured-printers }
EOF2
  timeout 10 ipptool -T 1 "ipp://localhost:$APP_PORT/ipp/system" printers.test 2>/dev/null |
    grep -o '{[^}]*}' | sed -n 's/.*printer-id=\([0-9]*\).*printer-name=\([^ }]*\).*/\1 \2/p'
}
gone_id=$(printers | awk '$2 == "gone" { print $1 }')
[ -n "$gone_id" ] || app_die "printer gone is not listed: $(printers)"
app_poll app_connecting "$hung" || app_die "job $APP_JOB is not connecting to port $hung"
cat >delete.test <<EOF2
{ OPERATION Delete-Printer GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri system-uri \$uri ATTR integer printer-id $gone_id ATTR name requesting-user-name tester
  STATUS successful-ok }
EOF2
check timeout 10 ipptool -T 1 "ipp://localhost:$APP_PORT/ipp/system" delete.test \
  "a Delete-Printer while its job's connect hangs is answered within a second"
listed=yes until=$(($(date +%s) + 2))
while [ "$(date +%s)" -le "$until" ]; do
  list=$(printers)
  # (the answer names the printers that are left)
  grep -q ' ok$' <<<"$list" && ! grep -q ' gone$' <<<"$list" && { listed=no; break; }
  sleep 0.1
done
check [ "$listed" = no ] "  ... and the printer is gone within two seconds (still listed: $listed)"

# --- A PWG stream cut inside page 2: the client gets its answer well inside
# its 30 s time-out, and the job ends as a page cut short ends in the filter:
# the rows that came are printed, white below.
app_start_standin cut
app_add_printer cut "socket://127.0.0.1:$STANDIN_PORT"
cat >cut.test <<'EOF'
{ OPERATION Print-Job GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri ATTR name requesting-user-name tester
  ATTR mimeMediaType document-format image/pwg-raster
  FILE $filename
  STATUS successful-ok
  EXPECT job-state OF-TYPE enum WITH-VALUE 9
  DISPLAY job-id DISPLAY job-state-message }
EOF
out=$(ipptool -T 30 -tv -f cut.pwg "$(app_uri cut)" cut.test 2>&1)
check [ $? -eq 0 ] "a PWG stream cut inside page 2 is answered, the job completed: $(grep -E 'job-state-message|FAIL|status-code' <<<"$out" | tr -s ' ' | tr '\n' ' ')"
app_wait_line "$APP_DIR/cut.log" "^job [0-9]+ end "
check grep -Eq "end EndOfJob pages=2$" "$APP_DIR/cut.log" "  ... both pages printed: $(grep ' end ' "$APP_DIR/cut.log")"
answers() { app_ipp cut Get-Printer-Attributes "ATTR keyword requested-attributes printer-state" >/dev/null; }
check answers "  ... and the server answers after"
exit $((failures > 0))
