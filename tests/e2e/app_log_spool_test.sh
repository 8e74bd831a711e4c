#!/bin/bash
# PAPPL's log and spool under the application (third_party/pappl/patches
# 0400, 0401): the numbers of the log's lines are whole (the port listened
# on, a job's id and its document's size; with glibc 2.37 or later PAPPL
# without 0400 drops their last digit, and tests/pappl/log_lines_test.c is
# what catches it here, where the sanitizers hide it); a spool directory
# removed while the server runs (as a clean-up of $TMPDIR or ~/.cache
# does) is made again for the server's user alone, under a user's usual
# umask, while several clients print at once, and every job prints.
# Usage: app_log_spool_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
cd "$APP_DIR" || exit 1
umask 022
app_small_jpeg page.jpg
size=$(stat -c %s page.jpg)

# The spool in the server's user's home, whose folder the server may make
# again (the spool's parent in $APP_DIR is root's when the test runs as root).
spool=$APP_DIR/home/spool
app_start_server -o spool-directory="$spool"
app_start_standin printer --out "$APP_DIR/out"
app_add_printer lp "socket://127.0.0.1:$STANDIN_PORT"
check grep -q "Listening for connections on '[^']*:$APP_PORT'\.$" "$APP_LOG" "the log names the port, $APP_PORT"

app_print lp "$APP_DIR/page.jpg" image/jpeg
app_wait_job lp "$APP_JOB"
check grep -q "\[Job $APP_JOB\] Received $size bytes of document data\.$" "$APP_LOG" \
  "the log says job $APP_JOB received $size bytes ($(grep -o '\[Job [0-9]*\] Received .*' "$APP_LOG" | tail -n 1))"

check [ "$(stat -c %a "$spool")" = 700 ] "the spool directory is the server's alone at start"
rm -rf "$spool"
pids=()
for n in 1 2 3 4; do
  (app_print lp "$APP_DIR/page.jpg" image/jpeg && echo "$APP_JOB" >"$APP_DIR/job.$n") &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
for n in 1 2 3 4; do
  job=$(cat "$APP_DIR/job.$n" 2>/dev/null)
  check [ -n "$job" ] "client $n of four printing at once into the removed spool got a job"
  [ -n "$job" ] || continue
  app_wait_job lp "$job"
  check [ "$APP_STATE" = completed ] "job $job completed ($APP_STATE)"
done
check [ -d "$spool" ] "the spool directory is there again"
check [ "$(stat -c %a "$spool" 2>/dev/null)" = 700 ] "the spool directory is made again for the server's user alone ($(stat -c %a "$spool" 2>/dev/null))"
spool_made() { ! grep -q "Unable to create spool directory" "$APP_LOG"; }
check spool_made "no job failed to make the spool directory"

[ "$failures" -eq 0 ] || app_die "$failures check(s) failed"
echo "PASS: whole numbers in the log, a removed spool made again privately"
