#!/bin/bash
# The printer application builds, ends and reports a job as the filter
# does: uncollated copies of a PDF are the printer's (Copies=N once) and
# count as the sheets they are, the
# submit sub-command's -n asks for copies, a document that cannot be rendered
# in full ends aborted with the page it stopped after (the printer hears
# CancelJob?), and a Ghostscript that cannot start is said as such, with
# no page printed.
# Usage: app_job_model_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

cd "$APP_DIR" || exit 1
two=$APP_DIR/two.pdf
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile="$two" \
  -c "/Helvetica findfont 40 scalefont setfont 100 400 moveto (one) show showpage 100 400 moveto (two) show showpage" ||
  app_die "cannot make $two"
# Page 1 renders; the second page stops at an operator nobody defined.
broken=$APP_DIR/broken.ps
printf '%%!PS\n0 0 moveto 300 300 lineto stroke showpage\nthis_is_not_an_operator\nshowpage\n' >"$broken"
pwg=$APP_DIR/two.pwg
python3 "$APP_LIB_DIR/make-pwg.py" "$pwg" --pages 2 --width 4960 --height 7016 || app_die "cannot make $pwg"
chmod a+r "$two" "$broken" "$pwg"

app_start_server
app_start_standin printer
log=$APP_DIR/printer.log
app_add_printer lp "socket://127.0.0.1:$STANDIN_PORT"

# The stand-in's lines of the newest job after a mark.
job_lines() { tail -n +$(($1 + 1)) "$log" | grep "^job $(tail -n +$(($1 + 1)) "$log" | sed -n 's/^job \([0-9]*\) header .*/\1/p' | head -n 1) "; }
message() {
  app_ipp lp Get-Job-Attributes "ATTR integer job-id $1 ATTR keyword requested-attributes job-state-message" \
    "DISPLAY job-state-message" | tail -n 1
}
wait_end() { app_poll sh -c "tail -n +$(($1 + 1)) '$log' | grep -Eq '^job [0-9]+ end '" || app_die "no job end: $(tail -n +$(($1 + 1)) "$log")"; }

mark=$(wc -l <"$log")
app_print lp "$two" application/pdf "integer copies 2" "keyword multiple-document-handling separate-documents-uncollated-copies"
app_wait_job lp "$APP_JOB"
wait_end "$mark"
lines=$(job_lines "$mark")
check [ "$APP_STATE" = completed ] "uncollated PDF copies: completed ($APP_STATE)"
check grep -q "header .*Copies=2;" <<<"$lines" "uncollated PDF copies: the printer makes them (Copies=2)"
check [ "$(grep -c ' page ' <<<"$lines")" = 2 ] "uncollated PDF copies: each page sent once ($(grep -c ' page ' <<<"$lines"))"

# Impressions count the sheets: the printer's own copies too, as CUPS counts
# the filter's, for a rendered document and for raster alike.
impressions() {
  app_ipp lp Get-Job-Attributes "ATTR integer job-id $1 ATTR keyword requested-attributes job-impressions-completed" \
    "DISPLAY job-impressions-completed" | tail -n 1 | tr -d ' '
}
for doc in "$two application/pdf" "$pwg image/pwg-raster"; do
  set -- $doc
  mark=$(wc -l <"$log")
  app_print lp "$1" "$2" "integer copies 3" "keyword multiple-document-handling separate-documents-uncollated-copies"
  app_wait_job lp "$APP_JOB"
  wait_end "$mark"
  check [ "$APP_STATE" = completed ] "$2, 3 uncollated copies: completed ($APP_STATE)"
  check [ "$(impressions "$APP_JOB")" = 6 ] "$2, 3 uncollated copies of 2 pages: 6 impressions ($(impressions "$APP_JOB"))"
done

# PAPPL takes its options before the sub-command as well as after it.
for line in "submit -d lp -n 2" "-d lp submit -n 2"; do
  mark=$(wc -l <"$log")
  out=$(app_run $line "$two" 2>&1) || app_die "$line failed: $out"
  job=$(grep -o '[0-9][0-9]*' <<<"$out" | tail -n 1)
  app_wait_job lp "$job"
  wait_end "$mark"
  lines=$(job_lines "$mark")
  check [ "$(grep -c ' page ' <<<"$lines")" = 4 ] "$line: two collated copies of two pages ($(grep -c ' page ' <<<"$lines"))"
done

mark=$(wc -l <"$log")
app_print lp "$broken" application/postscript
app_wait_job lp "$APP_JOB"
wait_end "$mark"
lines=$(job_lines "$mark")
check [ "$APP_STATE" = aborted ] "a document that fails after page 1 ends aborted ($APP_STATE)"
msg=$(message "$APP_JOB")
check grep -q "after page 1" <<<"$msg" "the job says from which page: $msg"
check grep -Eq "end CancelJob\? pages=1$" <<<"$lines" "the printer heard page 1, then CancelJob?: $(tail -n 1 <<<"$lines")"

# Without Ghostscript on its PATH.
app_stop_server
mkdir -p "$APP_DIR/nogs"
APP_ENV=(PATH="$APP_DIR/nogs")
app_start_server
mark=$(wc -l <"$log")
app_print lp "$two" application/pdf
app_wait_job lp "$APP_JOB"
msg=$(message "$APP_JOB")
check [ "$APP_STATE" = aborted ] "no Ghostscript: aborted ($APP_STATE)"
check grep -q "Cannot start Ghostscript" <<<"$msg" "no Ghostscript: the job says so: $msg"
check sh -c "! tail -n +$((mark + 1)) '$log' | grep -q 'pages=[1-9]'" "no Ghostscript: no page printed"

check app_no_page_files "no page file is left in the spool directory"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
