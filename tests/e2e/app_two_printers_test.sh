#!/bin/bash
# Two printers of one server print the same document at the same time.
# PAPPL numbers jobs per printer, so both jobs are job 1: their page files
# must not meet in the one spool directory. Each stand-in stops reading
# after page 1 until told to go on, so both jobs are under way at once
# whatever the machine's load.
# Usage: app_two_printers_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

cd "$APP_DIR" || exit 1
doc=$APP_DIR/two.pdf
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile="$doc" \
  -c "/Helvetica findfont 40 scalefont setfont 100 400 moveto (one) show showpage 100 400 moveto (two) show showpage" ||
  app_die "cannot make $doc"
chmod a+r "$doc"

app_start_server
declare -A pid port jobid
for p in left right; do
  app_start_standin "$p" --pause-after-page 1
  pid[$p]=$STANDIN_PID
  port[$p]=$STANDIN_PORT
  app_add_printer "$p" "socket://127.0.0.1:${port[$p]}"
done

# The job on the left printer holds its page files while its printer waits;
# then the same document goes to the right one.
paused() { grep -q "paused after page 1" "$APP_DIR/$1.log"; }
for p in left right; do
  app_print "$p" "$doc" application/pdf
  jobid[$p]=$APP_JOB
  app_poll sh -c "grep -q 'paused after page 1' '$APP_DIR/$p.log' || { state=\$(ipptool -T 5 -d job_id=$APP_JOB '$(app_uri "$p")' '$APP_LIB_DIR/job-state.test' 2>/dev/null | tail -n 1 | tr -d ' '); [ \"\$state\" = aborted ]; }" ||
    app_die "job $APP_JOB on $p neither reached its printer nor ended"
done
check [ "${jobid[left]}" = "${jobid[right]}" ] "both printers number the job alike (${jobid[left]}, ${jobid[right]})"
check paused left "the left printer's job is under way ..."
check paused right "  ... while the right printer's job is too"

for p in left right; do kill -USR1 "${pid[$p]}"; done
for p in left right; do
  app_wait_job "$p" "${jobid[$p]}"
  check [ "$APP_STATE" = completed ] "$p: the job completes ($APP_STATE)"
  app_poll grep -Eq "^job [0-9]+ end " "$APP_DIR/$p.log" || true
  check grep -Eq "^job 1 end EndOfJob pages=2$" "$APP_DIR/$p.log" "$p: the printer printed both pages: $(grep ' end ' "$APP_DIR/$p.log")"
done
check sh -c "! grep -q \"Cannot lock the job's page files\" '$APP_LOG'" "no job found its page files taken"
check app_no_page_files "no page file is left in the spool directory"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
