#!/bin/bash
# PAPPL's job scheduling and locks, as the project's patches leave them
# (third_party/pappl/patches/01xx): each case provokes one interleaving
# deterministically, gdb holding one thread of the server at the point of
# the race while the test acts as the other side.
#   - queued jobs start in the order they came, a higher job-priority first;
#   - a job-priority that a Send-Document brings leaves the queue's order whole;
#   - submit during a busy streamed job fails with the reason and leaves no job;
#   - a refused Send-Document during a state save leaves the server answering
#     (the lock order system, printer, job);
#   - a job whose thread has not run yet is not started again;
#   - a held job released while a streamed job starts waits for it;
#   - a streamed job cancelled before its data is read stays cancelled.
# Usage: app_pappl_locks_test.sh APP STANDIN SAMPLE-PDF
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
SAMPLE=$(realpath "$3")
for tool in python3 gs gdb; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
app_skip_if_emulated "gdb would hold the emulator's threads, not the server's"
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
cd "$APP_DIR" || exit 1

# Pages of noise (about 4 MB of page data each, more than the socket buffers
# hold): a printer that stops reading after page 1 keeps such a job busy.
python3 "$APP_LIB_DIR/make-noise-pwg.py" two.pwg 2 || app_die "cannot make the noise raster"
python3 "$APP_LIB_DIR/make-pwg.py" one.pwg --pages 1 --dpi 600 600 || app_die "cannot make the raster"
gs -q -dSAFER -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o one.pdf -c showpage || app_die "cannot make the PDF"
app_start_server

source "$APP_LIB_DIR/gdb_lib.sh"
trap 'gdb_stop; app_cleanup' EXIT

# R2J_LOCKS_CASES picks cases by name (order priority busy save twice release cancel;
# all by default): a PAPPL without the patches freezes in "save".
wanted() { [ -z "${R2J_LOCKS_CASES:-}" ] || [[ " $R2J_LOCKS_CASES " == *" $1 "* ]]; }
# The server's log from line FROM on (the case's own lines).
log_from() { tail -n +"$1" "$APP_LOG"; }
log_mark() { wc -l <"$APP_LOG"; }
# The server answers a Get-Printer-Attributes within 15 s.
answers() { timeout 20 ipptool -T 15 "$(app_uri "$1")" /usr/share/cups/ipptool/get-printer-attributes.test >/dev/null 2>&1; }
# Get-Jobs ids of a printer: which-jobs WHICH, the jobs of USER (tester by
# default: a client sees its own jobs only).
job_ids() {
  cat >getjobs.test <<END
{ OPERATION Get-Jobs GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri ATTR name requesting-user-name ${3:-tester}
  ATTR keyword which-jobs $2 ATTR keyword requested-attributes job-id
  STATUS successful-ok DISPLAY job-id }
END
  ipptool -T 10 "$(app_uri "$1")" getjobs.test 2>&1 | sed -n 's/^ *\([0-9][0-9]*\) *$/\1/p'
}
# Print-Job as tester in the background (a streamed raster job answers only
# once it has printed); BG_PID is the client.
print_bg() {
  cat >printbg.test <<END
{ OPERATION Print-Job GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri ATTR name requesting-user-name tester
  ATTR mimeMediaType document-format $3
  FILE $2 STATUS successful-ok DISPLAY job-id }
END
  ipptool -T 300 "$(app_uri "$1")" printbg.test >bg-print.out 2>&1 &
  BG_PID=$!
}
# A printer NAME whose stand-in stops reading after page 1 of a streamed
# two-page job, which it is printing on return; HELD_STANDIN is the
# stand-in's pid (SIGUSR1 lets it go on).
printer_holding_a_job() {
  app_start_standin "$1" --pause-after-page 1
  HELD_STANDIN=$STANDIN_PID
  app_add_printer "$1" "socket://127.0.0.1:$STANDIN_PORT"
  print_bg "$1" "$APP_DIR/two.pwg" image/pwg-raster
  app_wait_line "$APP_DIR/$1.log" "^job [0-9]+ paused after page 1"
}
hold_job() { # PRINTER FILE FORMAT: Print-Job held indefinitely; APP_JOB
  app_print "$1" "$2" "$3" "keyword job-hold-until indefinite"
}

if wanted order; then
# --- Queued jobs start in the order they came, a higher job-priority first.
mark=$(log_mark)
printer_holding_a_job order
order_standin=$HELD_STANDIN
app_print order one.pdf application/pdf; b=$APP_JOB
first=$((b - 1))  # job ids count up per printer
app_print order one.pdf application/pdf "integer job-priority 80"; e=$APP_JOB
app_print order one.pdf application/pdf; c=$APP_JOB
app_print order one.pdf application/pdf; d=$APP_JOB
kill -USR1 "$order_standin"
for j in "$first" "$b" "$e" "$c" "$d"; do app_wait_job order "$j"; done
started=$(log_from "$mark" | sed -n 's/.*\[Job \([0-9]*\)\] Starting print job\..*/\1/p' | tr '\n' ' ')
check [ "$started" = "$first $e $b $c $d " ] \
  "jobs queued as $b, $e (priority 80), $c, $d behind job $first started as $first $e $b $c $d (started: $started)"
fi

if wanted priority; then
# --- A job's place in the queue is fixed when it is made: a Send-Document
# that brings a job-priority does not move the job's key under the sorted
# active jobs. Three held jobs, the job made by Create-Job, a fourth held
# job; the Send-Document asks for priority 90. The job prints; while the
# printer holds its last page a Get-Jobs walks the active jobs (PAPPL's
# search of the array then starts from the last of them, not from this
# job); its end must find it there to take it out.
app_start_standin priority --pause-after-page 1
priority_standin=$STANDIN_PID
app_add_printer priority "socket://127.0.0.1:$STANDIN_PORT"
held=()
for n in 1 2 3; do hold_job priority one.pdf application/pdf; held+=("$APP_JOB"); done
cat >create.test <<'EOF'
{ OPERATION Create-Job GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri ATTR name requesting-user-name tester
  STATUS successful-ok DISPLAY job-id }
EOF
made=$(ipptool -T 10 "$(app_uri priority)" create.test 2>&1 | sed -n 's/^ *\([0-9][0-9]*\) *$/\1/p')
[ -n "$made" ] || app_die "Create-Job failed"
hold_job priority one.pdf application/pdf; held+=("$APP_JOB")
cat >send-priority.test <<EOF
{ OPERATION Send-Document GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri ATTR integer job-id $made ATTR name requesting-user-name tester
  ATTR mimeMediaType document-format application/pdf ATTR boolean last-document true
  GROUP job-attributes-tag ATTR integer job-priority 90
  FILE $APP_DIR/one.pdf STATUS successful-ok }
EOF
ipptool -T 30 "$(app_uri priority)" send-priority.test >/dev/null 2>&1 || app_die "Send-Document to job $made failed"
app_wait_line "$APP_DIR/priority.log" "^job [0-9]+ paused after page 1"
job_ids priority not-completed >/dev/null
kill -USR1 "$priority_standin"
ends_soon() { APP_WAIT=30 app_poll app_job_done priority "$1"; }
check ends_soon "$made" "job $made, given priority 90 by its Send-Document, ends ($(app_job_state priority "$made"))"
check [ "$(app_job_state priority "$made")" = completed ] "  ... completed"
check [ -z "$(job_ids priority not-completed | grep -x "$made")" ] "  ... and is no longer among the active jobs"
app_ipp priority Release-Job "ATTR integer job-id ${held[0]}" >/dev/null || app_die "Release-Job of job ${held[0]} failed"
check ends_soon "${held[0]}" "the job released next prints: the printer was let go ($(app_job_state priority "${held[0]}"))"
fi

if wanted busy; then
# --- Submit during a busy streamed job fails with the reason and leaves no job.
printer_holding_a_job busy
busy_standin=$HELD_STANDIN
out=$(app_run submit -d busy "$APP_DIR/one.pwg" 2>&1)
rc=$?
check [ $rc -ne 0 ] "submit of a raster document while the printer prints another job fails (exit $rc: $out)"
check grep -q "Currently printing another job" <<<"$out" "submit says why: $out"
streamed=$(job_ids busy all | head -n 1)
[ -n "$streamed" ] || app_die "the streamed job is not listed"
left=$(job_ids busy all nobody | grep -vx "$streamed" | tr '\n' ' ')
check [ -z "$left" ] "the refused document left no job beside job $streamed (others: $left)"
kill -USR1 "$busy_standin"
app_wait_job busy "$streamed"
check [ "$APP_STATE" = completed ] "the printing job completed ($APP_STATE)"
fi

if wanted save; then
# --- A refused Send-Document during a state save leaves the server answering.
# The client thread of a Send-Document of raster (refused: the printer prints
# another job) is held where it begins; the main loop is then held inside
# papplSystemSaveState with the system's lock taken (its first
# cupsFilePrintf); the client thread goes on to refuse and abort its job
# under the printer's and the job's locks and to take the system's; then the
# main loop goes on to the printer's lock.
printer_holding_a_job save
save_standin=$HELD_STANDIN
printing=$(job_ids save not-completed | head -n 1)
[ -n "$printing" ] || app_die "the printing job is not listed"
cat >send.test <<'EOF'
{ OPERATION Create-Job GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri ATTR name requesting-user-name tester
  GROUP job-attributes-tag ATTR name job-name created
  STATUS successful-ok EXPECT job-id OF-TYPE integer WITH-VALUE >0 }
{ OPERATION Send-Document GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri ATTR integer job-id $job-id ATTR name requesting-user-name tester
  ATTR mimeMediaType document-format image/pwg-raster ATTR boolean last-document true
  FILE $file STATUS server-error-busy }
EOF
gdb_start
gdb_break _papplJobCopyDocumentData
timeout 60 ipptool -T 30 -d file="$APP_DIR/one.pwg" "$(app_uri save)" send.test >send.out 2>&1 &
send_pid=$!
gdb_wait 'hit Breakpoint 1'
client=$(gdb_hit_thread 1)
# The state is saved by the main loop, or by the thread that makes a job
# (its id goes to disk before anyone learns it): whichever writes it.
gdb_break cupsFilePrintf if \$_thread != $client
# A change to save (a held job made) and a connection that wakes the main
# loop; either may wait for the saving thread until gdb lets it go.
timeout 120 ipptool -T 60 -f one.pdf -d filetype=application/pdf "$(app_uri save)" /usr/share/cups/ipptool/print-job.test >/dev/null 2>&1 &
sleep 1
answers save &
gdb_wait 'hit Breakpoint 2'
mark=$(log_mark)
gdb_cmd "thread $client"
gdb_cmd 'continue &'
app_poll sh -c "tail -n +$mark '$APP_LOG' | grep -q 'Aborting job\.'" || app_die "the Send-Document was not refused"
# The refusing thread goes on to the system's lock, which the saving thread
# holds: the main loop is let go only once it waits there.
check app_poll gdb_waits_in "$client" pthread_rwlock_wrlock _papplJobCopyDocumentData \
  "the refusing thread waits for the system's lock while the state is saved"
gdb_stop
check answers save "the server answers after the save and the refusal met"
answers save || app_die "the server is frozen; the rest cannot run"
wait "$send_pid"
check [ $? -eq 0 ] "the Send-Document got its busy answer: $(tr '\n' ' ' <send.out | cut -c1-200)"
kill -USR1 "$save_standin"
app_wait_job save "$printing"
check [ "$APP_STATE" = completed ] "the printing job completed ($APP_STATE)"
fi

if wanted twice; then
# --- A job whose thread has not run yet is not started again.
# Job A's thread is held where it begins, before it marks the printer busy;
# job B's submission runs the job check meanwhile.
app_start_standin twice
app_add_printer twice "socket://127.0.0.1:$STANDIN_PORT"
gdb_start
gdb_break _papplJobProcess
mark=$(log_mark)
app_print twice one.pdf application/pdf; a=$APP_JOB
gdb_wait 'hit Breakpoint'
app_print twice one.pdf application/pdf; b=$APP_JOB
starts=$(log_from "$mark" | grep -c 'Starting job ')
check [ "$starts" = 1 ] "while job $a waits to run, the check for job $b starts nothing ($starts job starts)"
check [ "$(grep -c 'hit Breakpoint' gdb.out)" = 1 ] "one job thread made"
gdb_stop
app_wait_job twice "$a"
check [ "$APP_STATE" = completed ] "job $a completed ($APP_STATE)"
app_wait_job twice "$b"
check [ "$APP_STATE" = completed ] "job $b completed ($APP_STATE)"
check [ "$(grep -c '^job [0-9]* end EndOfJob' "$APP_DIR/twice.log")" = 2 ] "the printer got two jobs, each once"
fi

if wanted release; then
# --- A held job released while a streamed job starts waits for it.
app_start_standin release
app_add_printer release "socket://127.0.0.1:$STANDIN_PORT"
hold_job release one.pdf application/pdf; held=$APP_JOB
gdb_start
gdb_break _papplJobProcessRaster
mark=$(log_mark)
print_bg release "$APP_DIR/one.pwg" image/pwg-raster
gdb_wait 'hit Breakpoint'
app_ipp release Release-Job "ATTR integer job-id $held" >/dev/null || app_die "Release-Job of job $held failed"
check [ "$(app_job_state release "$held")" = pending ] "the released job waits ($(app_job_state release "$held"))"
check sh -c "! tail -n +$mark '$APP_LOG' | grep -q 'Starting job '" "no job thread started while the streamed job starts"
gdb_stop
app_wait_job release "$held"
check [ "$APP_STATE" = completed ] "job $held completed after the streamed one ($APP_STATE)"
check [ "$(grep -c '^job [0-9]* end EndOfJob' "$APP_DIR/release.log")" = 2 ] "the printer got two jobs, each once"
check sh -c "! grep -q ' error ' '$APP_DIR/release.log'" "the stream stayed well formed"
fi

if wanted cancel; then
# --- A streamed job cancelled before its data is read stays cancelled.
app_start_standin cancel
app_add_printer cancel "socket://127.0.0.1:$STANDIN_PORT"
gdb_start
gdb_break _papplJobCopyDocumentData
print_bg cancel "$APP_DIR/one.pwg" image/pwg-raster
gdb_wait 'hit Breakpoint'
job=$(job_ids cancel not-completed | head -n 1)
[ -n "$job" ] || app_die "the streamed job is not listed"
app_ipp cancel Cancel-Job "ATTR integer job-id $job" >/dev/null || app_die "Cancel-Job of job $job failed"
gdb_stop
wait "$BG_PID"
app_wait_job cancel "$job"
check [ "$APP_STATE" = canceled ] "job $job stays canceled ($APP_STATE)"
check [ "$(job_ids cancel completed | grep -cx "$job")" = 1 ] "it is listed once among the ended jobs"
check sh -c "! grep -q '^job ' '$APP_DIR/cancel.log'" "nothing of it reached the printer"
check answers cancel "the server answers"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
