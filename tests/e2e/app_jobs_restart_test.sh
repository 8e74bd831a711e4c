#!/bin/bash
# Jobs outlive the server. A SIGTERM while one job prints and two wait: no
# new job is taken, the printing one finishes whole, the server exits, and
# the two that waited print after the next start. A SIGKILL while a job
# prints and one waits: after the start the waiting one prints, the cut one
# ends aborted with its reason and is never printed again, and the state
# file names each job once, none of them left waiting for ever. A job held
# at the printer for longer than 50 s after a SIGTERM is stopped and
# reported, and the server exits within PAPPL's 60 s. A SIGTERM while a
# printer's connect hangs ends the wait at once: the jobs that had not
# reached it are kept, but a stream (PWG raster), whose document is the
# client's, is given back: its client is told to send it again.
# Usage: app_jobs_restart_test.sh APP STANDIN SAMPLE-PDF
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
sample=$(realpath "$3")
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

cd "$APP_DIR" || exit 1
# Three pages of noise, larger than the socket buffers hold: a printer that
# stops reading after page 1 holds the job there.
python3 "$APP_LIB_DIR/make-noise-pwg.py" noise.pwg 3 || app_die "cannot make the noise raster"
python3 "$APP_LIB_DIR/make-pwg.py" one.pwg --pages 1 || app_die "cannot make the raster"
state=$APP_DIR/home/.config/zebu-printer-app.state
log=$APP_DIR/printer.log

app_start_server
app_start_standin printer --pause-after-page 1
standin=$STANDIN_PID
app_add_printer lp "socket://127.0.0.1:$STANDIN_PORT"

# The stand-in stops reading each new connection after its first page, until
# told to go on.
paused() { [ "$(grep -c '^job [0-9]* paused after page 1' "$log")" -ge "$1" ]; }
resume_at() { app_poll paused "$1" || app_die "no pause number $1 at the printer: $(cat "$log")"; kill -USR1 "$standin"; }
ends() { grep -c "^job [0-9]* end $1\$" "$log"; }
message() { # JOB [PRINTER]
  app_ipp "${2:-lp}" Get-Job-Attributes "ATTR integer job-id $1 ATTR keyword requested-attributes job-state-message" \
    "DISPLAY job-state-message" | tail -n 1
}
# Print-Job answered with STATUS (the status a client sees).
print_answered() {
  local t
  t=$(mktemp "$APP_DIR/refused.XXXXXX.test")
  cat >"$t" <<EOF
{ OPERATION Print-Job GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri ATTR name requesting-user-name tester
  ATTR mimeMediaType document-format application/pdf
  FILE $sample STATUS $1 }
EOF
  ipptool -T 10 "$(app_uri lp)" "$t" >/dev/null 2>&1
}

# --- SIGTERM: the printing job finishes, the waiting ones are kept. ---
app_print_bg lp "$APP_DIR/noise.pwg" image/pwg-raster
app_poll paused 1 || app_die "the first job did not reach the printer: $(cat "$log")"
printing=$(app_active_job lp)
app_print lp "$sample" application/pdf
waiting1=$APP_JOB
app_print lp "$sample" application/pdf
waiting2=$APP_JOB
kill -TERM "$APP_PID"
sleep 2
check app_alive "after SIGTERM the server waits for the printing job"
check print_answered server-error-not-accepting-jobs "  ... meanwhile a new job is refused (server-error-not-accepting-jobs)"
kill -USR1 "$standin"
app_poll sh -c "! kill -0 $APP_PID 2>/dev/null" || app_die "the server did not exit once its job was done"
wait "$APP_PID" 2>/dev/null
APP_PID=""
check app_poll sh -c "grep -q ' end ' '$log'" "  ... the printer saw the job end"
check [ "$(ends 'EndOfJob pages=3')" -eq 1 ] "  ... whole"
check [ "$(grep -c ' start$' "$log")" -eq 1 ] "  ... and no waiting job was started ($(grep -c ' start$' "$log") jobs at the printer)"
check grep -q "Completed, job-impressions-completed=3" "$APP_LOG" "  ... and it completed"

app_start_server
resume_at 2
for job in $waiting1 $waiting2; do
  app_wait_job lp "$job"
  check [ "$APP_STATE" = completed ] "job $job, waiting at the stop, prints after the start ($APP_STATE)"
done
check app_poll sh -c "[ \$(grep -c 'end EndOfJob pages=2\$' '$log') -eq 2 ]" "  ... both whole at the printer"
check [ "$(app_job_state lp "$printing")" = completed ] "  ... and the job printed before the stop is still completed"

# --- SIGKILL: the waiting job prints, the cut one is reported. ---
app_print_bg lp "$APP_DIR/noise.pwg" image/pwg-raster
app_poll paused 3 || app_die "the job did not reach the printer: $(cat "$log")"
cut=$(app_active_job lp)
app_print lp "$sample" application/pdf
waiting=$APP_JOB
kill -KILL "$APP_PID"
wait "$APP_PID" 2>/dev/null
APP_PID=""
kill -USR1 "$standin"
app_start_server
resume_at 4
app_wait_job lp "$waiting"
check [ "$APP_STATE" = completed ] "job $waiting, waiting at the kill, prints after the start ($APP_STATE)"
check app_poll sh -c "[ \$(grep -c 'end EndOfJob pages=2\$' '$log') -eq 3 ]" "  ... whole at the printer"
check [ "$(app_job_state lp "$cut")" = aborted ] "the job printing at the kill ends aborted ($(app_job_state lp "$cut"))"
check grep -q "stopped while printing the job" <<<"$(message "$cut")" "  ... saying why: $(message "$cut")"
check [ "$(ends 'EndOfJob pages=3')" -eq 1 ] "  ... and it is not printed again"
sleep 1
ids=$(sed -n 's/^Job .* id="\([0-9]*\)".*/\1/p' "$state" | sort)
check [ "$(sort -u <<<"$ids" | wc -l)" -eq "$(wc -l <<<"$ids")" ] "the state file names each job once ($(echo $ids))"
check sh -c "! grep -Eq '^Job .* state=\"[345]\"' '$state'" "  ... none of them still waiting or printing"
check [ "$(wc -l <<<"$ids")" -eq 5 ] "  ... all five of them"
check [ -z "$(ls spool)" ] "  ... and nothing of theirs is left in the spool ($(ls spool | tr '\n' ' '))"

# --- SIGTERM while a job is held for longer than a job is given: it is
# stopped and reported, and the server exits
# within PAPPL's 60 s. ---
app_print_bg lp "$APP_DIR/noise.pwg" image/pwg-raster
app_poll paused 5 || app_die "the job did not reach the printer: $(cat "$log")"
held=$(app_active_job lp)
kill -TERM "$APP_PID"
sleep 45
check app_alive "the server still waits for the printing job 45 s after SIGTERM"
APP_WAIT=25 app_poll sh -c "! kill -0 $APP_PID 2>/dev/null"
check [ $? -eq 0 ] "  ... then stops the job and exits, within 70 s"
wait "$APP_PID" 2>/dev/null
APP_PID=""
kill -USR1 "$standin"
app_poll sh -c "[ \$(grep -c ' end ' '$log') -ge 6 ]"
check [ "$(ends 'EndOfJob pages=3')" -eq 1 ] "  ... the printer did not get it whole: $(grep ' end ' "$log" | tail -1)"
app_start_server
check [ "$(app_job_state lp "$held")" = aborted ] "  ... the job ends aborted ($(app_job_state lp "$held"))"
check grep -q "shut down during the job" <<<"$(message "$held")" "  ... saying why: $(message "$held")"

# --- SIGTERM while the connect to a printer hangs (its packets dropped) and
# two jobs wait for it: a PWG stream and a spooled PDF. The wait ends inside
# the connect and the server exits; the stream's client is told
# server-error-service-unavailable, on which clients such as CUPS send the
# job again, and its job is not kept (nothing of its document was); the PDF
# prints after the start, once the printer answers. ---
mark=$(wc -l <"$APP_LOG")
app_start_never_accepts hung
hung=$STANDIN_PORT hung_pid=$STANDIN_PID
app_add_printer hung "socket://127.0.0.1:$hung"
cat >stream.test <<EOF
{ OPERATION Print-Job GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri ATTR name requesting-user-name tester
  ATTR mimeMediaType document-format image/pwg-raster
  FILE $APP_DIR/one.pwg STATUS server-error-service-unavailable }
EOF
ipptool -T 60 "$(app_uri hung)" stream.test >stream.out 2>&1 &
client=$!
app_poll app_connecting "$hung" || app_die "the stream's job is not connecting to port $hung"
streamed=$(app_active_job hung)
app_print hung "$sample" application/pdf
spooled=$APP_JOB
kill -TERM "$APP_PID"
APP_WAIT=10 app_poll sh -c "! kill -0 $APP_PID 2>/dev/null"
check [ $? -eq 0 ] "SIGTERM while jobs wait in a connect that hangs: the server exits within 10 s"
wait "$APP_PID" 2>/dev/null
APP_PID=""
wait "$client"
check [ $? -eq 0 ] "  ... the stream's client is told to send it again, server-error-service-unavailable $(tr -s ' \n' ' ' <stream.out | cut -c1-300)"
kill "$hung_pid"
wait "$hung_pid" 2>/dev/null
app_start_standin_on back "$hung"
app_start_server
app_wait_job hung "$spooled"
check [ "$APP_STATE" = completed ] "  ... the spooled job prints after the start ($APP_STATE)"
cat >gone.test <<EOF
{ OPERATION Get-Job-Attributes GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri ATTR integer job-id $streamed ATTR name requesting-user-name tester
  STATUS client-error-not-found }
EOF
check ipptool -T 10 "$(app_uri hung)" gone.test "  ... and the stream's job $streamed is not kept (client-error-not-found)"
check sh -c "! tail -n +$mark '$APP_LOG' | grep -q 'was lost'" "  ... nor reported lost"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
