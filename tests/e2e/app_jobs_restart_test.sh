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
# client's, is given back: its client is told to send it again. A kill in
# the middle of a state save leaves every waiting job's attributes whole; a
# job whose attribute file does not read whole ends aborted, saying why;
# and a job that ended (completed, or cancelled while it waited) just
# before a kill has ended after the start too.
# Usage: app_jobs_restart_test.sh APP STANDIN SAMPLE-PDF
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
sample=$(realpath "$3")
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
source "$APP_LIB_DIR/gdb_lib.sh"
trap 'gdb_stop; app_cleanup' EXIT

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

# --- Kills that meet a save, a job's end or a cancel, on a printer of
# their own whose stand-in does not pause. ---
app_start_standin quick
app_add_printer quick "socket://127.0.0.1:$STANDIN_PORT"
quick_log=$APP_DIR/quick.log
quick_id=$(app_ipp quick Get-Printer-Attributes "ATTR keyword requested-attributes printer-id" "DISPLAY printer-id" |
  sed -n 's/^ *\([0-9][0-9]*\) *$/\1/p')
[ -n "$quick_id" ] || app_die "no printer-id for printer quick"
quick_prefix=$(printf 'p%05dj' "$quick_id")  # PAPPL's names of its jobs' files
# A job waits on the paused printer (a pause is not kept across a start).
wait_paused() {
  app_ipp quick Pause-Printer "" >/dev/null || app_die "Pause-Printer failed"
  app_print quick "$sample" application/pdf "integer copies 2"
}
restart_after_kill() {
  kill -KILL "$APP_PID"
  wait "$APP_PID" 2>/dev/null
  APP_PID=""
  gdb_stop
  app_start_server
}

# A kill while a save writes a waiting job's attributes: the job's copy on
# disk is still the whole one written before, and the job prints with them
# (two copies: four pages).
wait_paused
kept=$APP_JOB
gdb_start
gdb_break ippWriteFile
app_ipp quick Set-Printer-Attributes "GROUP printer-attributes-tag ATTR text printer-location here" >/dev/null ||
  app_die "Set-Printer-Attributes failed"
gdb_wait 'hit Breakpoint 1'
restart_after_kill
app_wait_job quick "$kept"
check [ "$APP_STATE" = completed ] "job $kept, waiting while a save was cut by a kill, prints after the start ($APP_STATE)"
check app_poll grep -q 'end EndOfJob pages=4$' "$quick_log" "  ... with its attributes: two copies, four pages"

# A waiting job's attribute file cut in half while the server is down: the
# job ends aborted, saying why, and is not printed.
wait_paused
damaged=$APP_JOB
kill -KILL "$APP_PID"
wait "$APP_PID" 2>/dev/null
APP_PID=""
attrs=$(ls "$APP_DIR/spool/$quick_prefix$(printf %09d "$damaged")"-*.ipp)
truncate -s $(($(stat -c %s "$attrs") / 2)) "$attrs"
app_start_server
check [ "$(app_job_state quick "$damaged")" = aborted ] "job $damaged, whose attributes do not read whole, ends aborted ($(app_job_state quick "$damaged"))"
check grep -q "attributes were damaged" <<<"$(app_ipp quick Get-Job-Attributes \
  "ATTR integer job-id $damaged ATTR keyword requested-attributes job-state-message" "DISPLAY job-state-message")" \
  "  ... saying why"
check [ "$(grep -c ' end ' "$quick_log")" -eq 1 ] "  ... and it was not printed"

# A client reading a held job while a save writes that job's attributes:
# PAPPL's Get-Job-Attributes looks the job's job-hold-until up, which
# moves the attribute list's own cursor, the one the file was written
# with. gdb holds the reading client's thread first (a save holds the
# system's lock, and the main loop takes no connection meanwhile), then
# the main loop in the save that a new location brings, once the job's
# first attribute is being written; the client reads; the save goes on.
# After a kill and a start, the job prints with all its attributes.
app_print quick "$sample" application/pdf "keyword sides one-sided" "integer copies 2" "keyword job-hold-until indefinite"
read_held=$APP_JOB
cat >read-held.test <<EOF
{ OPERATION Get-Job-Attributes GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri ATTR integer job-id $read_held ATTR name requesting-user-name tester
  ATTR keyword requested-attributes job-state-message STATUS successful-ok }
EOF
gdb_start
gdb_break ipp_get_job_attributes
ipptool -T 60 "$(app_uri quick)" read-held.test >read-held.out 2>&1 &
read_pid=$!
gdb_wait 'hit Breakpoint 1'
reader=$(gdb_hit_thread 1)
gdb_break 'ippWriteFile if $_thread == 1'
app_ipp quick Set-Printer-Attributes "GROUP printer-attributes-tag ATTR text printer-location desk" >/dev/null ||
  app_die "Set-Printer-Attributes failed"
gdb_wait 'hit Breakpoint 2'
# The C library's write of the file's first attribute (the header before
# it is 8 bytes).
gdb_break '__GI___libc_write if $_thread == 1 && nbytes != 8'
gdb_cmd 'thread 1'
gdb_cmd 'continue &'
gdb_wait 'hit Breakpoint 3'
gdb_cmd "thread $reader"
gdb_cmd 'continue &'
wait "$read_pid" || app_die "Get-Job-Attributes of job $read_held failed: $(cat read-held.out)"
gdb_cmd 'delete'
gdb_cmd 'thread 1'
gdb_cmd 'continue &'
# The save is over once the state file it ends with names the location.
app_poll grep -q '^Location desk$' "$state" || app_die "the save with the new location did not end"
ends_before=$(grep -c ' end ' "$quick_log")
restart_after_kill
app_ipp quick Release-Job "ATTR integer job-id $read_held" >/dev/null || app_die "Release-Job of job $read_held failed"
app_wait_job quick "$read_held"
check [ "$APP_STATE" = completed ] "job $read_held, read while a save wrote it, prints after the start ($APP_STATE)"
check app_poll sh -c "[ \$(grep -c ' end ' '$quick_log') -gt $ends_before ]" "  ... at the printer"
check [ "$(grep ' end ' "$quick_log" | tail -n 1 | sed -n 's/.* pages=//p')" = 4 ] "  ... with all its attributes: two copies, four pages"

# What a client was told just before a kill holds after the start: a
# streamed job that completed and was answered, a waiting job that was
# cancelled. The main loop's own saves are skipped meanwhile (gdb returns
# from each at once), so only a save where the job ends can keep it; the
# kill follows at once, before another job's save could.
skip_main_loop_saves() {
  gdb_start
  # Armed only once its commands are in place.
  gdb_cmd 'set $skip = 0'
  gdb_break '_papplSystemSaveChanges if $_thread == 1 && $skip'
  gdb_cmd 'commands 1'
  gdb_cmd 'return'
  gdb_cmd 'continue'
  gdb_cmd 'end'
  gdb_cmd 'set $skip = 1'
}
skip_main_loop_saves
app_print quick "$APP_DIR/one.pwg" image/pwg-raster
streamed=$APP_JOB
restart_after_kill
check [ "$(app_job_state quick "$streamed")" = completed ] "job $streamed, completed and answered before a kill, is still completed ($(app_job_state quick "$streamed"))"
app_print quick "$sample" application/pdf "keyword job-hold-until indefinite"
cancelled=$APP_JOB
skip_main_loop_saves
app_ipp quick Cancel-Job "ATTR integer job-id $cancelled" >/dev/null || app_die "Cancel-Job of job $cancelled failed"
restart_after_kill
check [ "$(app_job_state quick "$cancelled")" = canceled ] "job $cancelled, cancelled while it waited just before a kill, is still canceled ($(app_job_state quick "$cancelled"))"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
