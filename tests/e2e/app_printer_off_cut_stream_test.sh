#!/bin/bash
# A network printer that is off for a moment is waited for: the jobs queued
# behind the one it lost print once it is back; one that stays off is tried
# for the bound its device URI names (contimeout=SECONDS) and its job ends
# aborted with the reason while the next waits its turn; and a PWG stream
# cut short is answered at once (third_party/pappl/patches 0202, 0203).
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
# A printer-standin on a given port (the printer back on its address).
standin_on() {
  local name=$1 port=$2
  shift 2
  "$APP_STANDIN" --listen "$port" "$@" >"$APP_DIR/$name.log" 2>&1 &
  STANDIN_PID=$!
  APP_STANDIN_PIDS+=("$STANDIN_PID")
  app_poll grep -qs '^listening on ' "$APP_DIR/$name.log" || app_die "printer-standin did not start on $port: $(cat "$APP_DIR/$name.log")"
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
standin_on back "$port"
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
off=""
for try in $(seq 20); do
  p=$((20000 + RANDOM % 30000))
  app_port_free "$p" && { off=$p; break; }
done
[ -n "$off" ] || app_die "no free port for a printer that is off"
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
standin_on late "$off"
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
