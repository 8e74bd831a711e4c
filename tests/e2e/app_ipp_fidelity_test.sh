#!/bin/bash
# What PAPPL itself answers to a job request (third_party/pappl/patches
# 0402, 0403, 0404): with ipp-attribute-fidelity true an unsupported value
# refuses the job, false or none prints it without the value (both name it
# in the unsupported group); a document format the printer cannot print,
# or data that cannot be typed, is refused as such and the server answers
# on; jpeg- and pdf-k-octets-supported say what job-k-octets-supported
# says. The application's own checks of its attributes (request_checks)
# come before these and are not what is tested here.
# Usage: app_ipp_fidelity_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
cd "$APP_DIR" || exit 1
app_small_jpeg page.jpg
yes 'no known format' | head -c 4096 >untyped.bin
chmod a+r untyped.bin

app_start_server
app_start_standin printer --out "$APP_DIR/out"
app_add_printer lp "socket://127.0.0.1:$STANDIN_PORT"

# One request to printer lp: OPERATION with ipp-attribute-fidelity FIDELITY
# (none when empty), document-format FORMAT, job template ATTR (an ipptool
# ATTR line, none when empty) and document FILE (none when "-"; for
# Send-Document a Create-Job comes first). True when the status is STATUS
# and, with UNSUPPORTED, that attribute is in the unsupported group;
# REQUEST_JOB is the job id it made, if any.
request() {
  local op=$1 fidelity=$2 format=$3 attr=$4 file=$5 status=$6 unsupported=$7 t out
  t=$(mktemp "$APP_DIR/request.XXXXXX.test")
  {
    local head='GROUP operation-attributes-tag
      ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
      ATTR uri printer-uri $uri ATTR name requesting-user-name tester'
    [ "$op" = Send-Document ] && echo "{ OPERATION Create-Job $head STATUS successful-ok }"
    echo "{ OPERATION $op $head"
    [ "$op" = Send-Document ] && echo 'ATTR integer job-id $job-id ATTR boolean last-document true'
    [ -n "$fidelity" ] && echo "ATTR boolean ipp-attribute-fidelity $fidelity"
    echo "ATTR mimeMediaType document-format $format"
    [ -n "$attr" ] && echo "GROUP job-attributes-tag ATTR $attr"
    [ "$file" != - ] && echo "FILE $APP_DIR/$file"
    echo "STATUS $status"
    [ -n "$unsupported" ] && echo "EXPECT $unsupported IN-GROUP unsupported-attributes-tag"
    echo 'DISPLAY job-id }'
  } >"$t"
  out=$(ipptool -T 30 "$(app_uri lp)" "$t" 2>&1)
  local rc=$?
  REQUEST_JOB=$(sed -n 's/^ *\([0-9][0-9]*\) *$/\1/p' <<<"$out" | tail -n 1)
  [ $rc -eq 0 ] || echo "$out" | grep -v '^ *$' | sed 's/^/    /'
  return $rc
}

# op | fidelity | document-format | job template attribute | document | status | unsupported | what
cases=(
  "Print-Job|true|image/jpeg|keyword media na_legal_8.5x14in|page.jpg|client-error-attributes-or-values-not-supported|media|fidelity true: a media the printer lacks refuses the job"
  "Print-Job|true|image/jpeg|keyword print-color-mode color|page.jpg|client-error-attributes-or-values-not-supported|print-color-mode|fidelity true: color on a monochrome printer refuses the job"
  "Print-Job|false|image/jpeg|keyword media na_legal_8.5x14in|page.jpg|successful-ok-ignored-or-substituted-attributes|media|fidelity false: the job is taken without the media"
  "Print-Job||image/jpeg|keyword media na_legal_8.5x14in|page.jpg|successful-ok-ignored-or-substituted-attributes|media|no fidelity: the job is taken without the media"
  "Print-Job|true|application/x-foo||page.jpg|client-error-document-format-not-supported|document-format|fidelity true: a format the printer cannot print is refused"
  "Print-Job||application/x-foo||page.jpg|client-error-document-format-not-supported|document-format|a format the printer cannot print is refused"
  "Print-Job||application/octet-stream||untyped.bin|client-error-document-format-not-supported|document-format|data of no known format is refused"
  "Validate-Job||application/x-foo||-|client-error-document-format-not-supported|document-format|Validate-Job of a format the printer cannot print"
  "Send-Document||application/x-foo||page.jpg|client-error-document-format-not-supported|document-format|Send-Document of a format the printer cannot print"
)
taken=()
for c in "${cases[@]}"; do
  IFS='|' read -r op fidelity format attr file status unsupported what <<<"$c"
  check request "$op" "$fidelity" "$format" "$attr" "$file" "$status" "$unsupported" "$what ($status)"
  case $status in
    successful-*) [ -n "$REQUEST_JOB" ] && taken+=("$REQUEST_JOB") ;;
    *) [ "$op" = Send-Document ] || check [ -z "$REQUEST_JOB" ] "$what: no job is made ($REQUEST_JOB)" ;;
  esac
  app_alive || app_die "the server died on: $what"
done

# The jobs taken without the value print on the printer's own media (a
# server that dies meanwhile ends the wait).
job_ended() { ! app_alive || app_job_done lp "$1"; }
for job in "${taken[@]}"; do
  app_poll job_ended "$job"
  check [ "$(app_job_state lp "$job")" = completed ] "job $job taken without its media completes"
done
check [ ${#taken[@]} -eq 2 ] "both jobs taken without their media made a job (${taken[*]})"

# The sizes a JPEG and a PDF may have are the spool's, as for any job.
sizes=$(app_ipp lp Get-Printer-Attributes \
  "ATTR keyword requested-attributes job-k-octets-supported,jpeg-k-octets-supported,pdf-k-octets-supported" \
  "DISPLAY job-k-octets-supported DISPLAY jpeg-k-octets-supported DISPLAY pdf-k-octets-supported" | tail -n 1)
read -r job_k jpeg_k pdf_k <<<"$sizes"
spool_sized() { [[ $job_k =~ ^0-[1-9][0-9]*$ ]]; }
check spool_sized "job-k-octets-supported is 0 to the spool's size ($job_k)"
check [ "$jpeg_k" = "$job_k" ] "jpeg-k-octets-supported is job-k-octets-supported ($jpeg_k)"
check [ "$pdf_k" = "$job_k" ] "pdf-k-octets-supported is job-k-octets-supported ($pdf_k)"

check app_alive "the server runs on"
[ "$failures" -eq 0 ] || app_die "$failures check(s) failed"
echo "PASS: fidelity, document formats and k-octets as IPP says"
