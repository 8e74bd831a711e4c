#!/bin/bash
# Documents from anywhere: crafted PWG headers, rasters of other depths and
# colour spaces, pages cut short (printed white below, as the filter does), PostScript that never ends, damaged and
# extreme images, settings the printer does not have. Each ends as it
# should (printed right, or aborted with a message, or refused at
# submission) and the server stays alive, idle and answering.
# Usage: app_hostile_documents_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
command -v prlimit >/dev/null || { echo "SKIP: prlimit (util-linux) is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

cd "$APP_DIR" || exit 1
pwg() { python3 "$APP_LIB_DIR/make-pwg.py" "$@" || app_die "make-pwg.py $*"; }
pwg wide.pwg --width 0x20000001 --bpl 1 --height 100
pwg black8.pwg --space 3 --fill 255
pwg gray8.pwg --space 18 --fill 0
pwg bits1.pwg --bpc 1 --bpp 1 --space 3 --fill 255
pwg nodpi.pwg --dpi 0 0 --width 4960 --height 7016
pwg cut.pwg --pages 2 --cut-rows 1000
printf '%%!PS\n{ 1 pop } loop\n' >loop.ps
python3 -c "
import zlib, struct
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
raw = b''.join(b'\0' + bytes(range(256)) * 2 for _ in range(64))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 512, 64, 8, 0, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open('full.png', 'wb').write(png)"
head -c 152 full.png >cut.png
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -g16000x1 -r72 -sOutputFile=thin.jpg -c "0 setgray 0 0 16000 1 rectfill showpage" ||
  app_die "cannot make thin.jpg"
printf '%%!PS\n0 0 moveto 100 100 lineto stroke showpage\n' >line.ps
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -g100x100 -r72 -sOutputFile=sample.jpg -c "0.5 setgray 0 0 100 100 rectfill showpage" ||
  app_die "cannot make sample.jpg"
chmod a+r ./*

# A raster job's Ghostscript that says nothing for this long is stopped.
APP_ENV=(ZEBU_RENDER_IDLE_SECONDS=3)
app_start_server
app_start_standin printer
log=$APP_DIR/printer.log
app_add_printer lp "socket://127.0.0.1:$STANDIN_PORT"

message() {
  app_ipp lp Get-Job-Attributes "ATTR integer job-id $1 ATTR keyword requested-attributes job-state-message" \
    "DISPLAY job-state-message" | tail -n 1
}
alive() { kill -0 "$APP_PID" 2>/dev/null && app_ipp lp Get-Printer-Attributes "ATTR keyword requested-attributes printer-state" >/dev/null; }
# The newest job's id.
last_job() {
  app_ipp lp Get-Jobs "ATTR keyword which-jobs all ATTR keyword requested-attributes job-id" "DISPLAY job-id" |
    sed -n 's/^ *\([0-9][0-9]*\) *$/\1/p' | sort -n | tail -n 1
}
# Waits for job $1; STATE, MSG and LINES (the stand-in's lines of the job,
# once it has seen its end, when it reached the printer at all).
collect() {
  local mark=$2 n
  app_wait_job lp "$1"
  STATE=$APP_STATE
  MSG=$(message "$1")
  # Only a job that started at the printer has an end there.
  if grep -q "\[Job $1\] .*sned cmd = Event=StartOfJob;" "$APP_LOG"; then
    app_poll sh -c "tail -n +$((mark + 1)) '$log' | grep -Eq '^job [0-9]+ end '" || app_die "the stand-in saw no end"
  fi
  n=$(tail -n +$((mark + 1)) "$log" | sed -n 's/^job \([0-9]*\) header .*/\1/p' | head -n 1)
  LINES=$( [ -n "$n" ] && tail -n +$((mark + 1)) "$log" | grep "^job $n ")
}
run_job() {
  local mark
  mark=$(wc -l <"$log")
  app_print lp "$@"
  collect "$APP_JOB" "$mark"
}
black() { grep " page $1 " <<<"$LINES" | tr ' ' '\n' | sed -n 's/^black=//p'; }

run_job wide.pwg image/pwg-raster
check [ "$STATE" = aborted ] "a header of 0x20000001 pixels in 1 byte a line: aborted ($STATE)"
check grep -q "8-bit gray" <<<"$MSG" "  ... and says why: $MSG"
check [ -z "$LINES" ] "  ... and nothing of it reaches the printer"

run_job gray8.pwg image/pwg-raster
gray_black=$(black 1)
run_job black8.pwg image/pwg-raster
check [ "$STATE" = completed ] "8-bit black (K) raster prints ($STATE)"
check [ "$(black 1)" = "$gray_black" ] "  ... the right way round: full ink is black ($(black 1) = $gray_black)"

for doc in bits1.pwg nodpi.pwg; do
  run_job "$doc" image/pwg-raster
  check [ "$STATE" = aborted ] "$doc: aborted ($STATE)"
  check [ -n "$MSG" ] "  ... with a message: $MSG"
  check [ -z "$LINES" ] "  ... nothing of it printed"
done

# The job is found by its id (its client's answer is checked by
# app_waits_for_its_printer_and_answers_a_cut_stream).
before=$(last_job)
mark=$(wc -l <"$log")
ipptool -T 60 -f cut.pwg -d filetype=image/pwg-raster "$(app_uri lp)" /usr/share/cups/ipptool/print-job.test >/dev/null 2>&1 &
app_poll sh -c "[ \"\$(wc -l <'$log')\" -gt $mark ]" || app_die "cut.pwg did not reach the printer"
collect "$(last_job)" "$mark"
[ "$(last_job)" != "$before" ] || app_die "no job for cut.pwg"
# As in the filter, the page whose data ended is printed, white below the
# rows that came.
check [ "$STATE" = completed ] "a PWG document cut inside page 2: completed ($STATE: $MSG)"
check grep -Eq "end EndOfJob pages=2$" <<<"$LINES" "  ... both pages printed: $(tail -n 1 <<<"$LINES")"
check [ "$(black 2)" -gt 0 ] "  ... page 2 has its rows ($(black 2) black)"
check [ "$(black 2)" -lt "$(black 1)" ] "  ... and white below them ($(black 2) < $(black 1) black)"

run_job loop.ps application/postscript
check [ "$STATE" = aborted ] "PostScript that never ends: aborted ($STATE)"
check grep -q "No raster data came for 3 seconds" <<<"$MSG" "  ... and says why: $MSG"

# The same, cancelled while it runs: canceled, and its Ghostscript gone.
app_print lp loop.ps application/postscript
app_poll pgrep -P "$APP_PID" -x gs >/dev/null || app_die "no Ghostscript started for the endless PostScript"
gs_pid=$(pgrep -P "$APP_PID" -x gs | head -n 1)
app_ipp lp Cancel-Job "ATTR integer job-id $APP_JOB" >/dev/null
app_wait_job lp "$APP_JOB"
check [ "$APP_STATE" = canceled ] "a cancelled endless PostScript job ends canceled ($APP_STATE)"
gs_gone() { ! ps -o stat= -p "$gs_pid" 2>/dev/null | grep -qv '^Z'; }
check app_poll gs_gone "  ... and its Ghostscript (process $gs_pid) is gone"

run_job cut.png image/png
check [ "$STATE" = aborted ] "a PNG cut at 152 bytes: aborted ($STATE)"
check grep -q "PNG" <<<"$MSG" "  ... and says why: $MSG"
check alive "  ... the server is alive and answers"

run_job thin.jpg image/jpeg
check [ "$STATE" = completed ] "a 16000 x 1 JPEG prints ($STATE: $MSG)"
check alive "  ... the server is alive and answers"

# Settings the printer does not have are refused by every request that
# brings job attributes, and as the printer's defaults, with
# client-error-attributes-or-values-not-supported and the attribute
# returned; the operations PAPPL does not have take nothing either.
#   refused OPERATION ATTR-LINE NAME TYPE [STATUS]
refused() {
  local op=$1 job="" t
  if [ "$op" = Send-Document ]; then
    job=$(app_ipp lp Create-Job "ATTR name job-name to-be-refused" "DISPLAY job-id" | sed -n 's/^ *\([0-9][0-9]*\) *$/\1/p' | tail -n 1)
    [ -n "$job" ] || return 1
  fi
  t=$(mktemp "$APP_DIR/bad.XXXXXX.test")
  {
    echo "{ OPERATION $op GROUP operation-attributes-tag"
    echo 'ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en'
    echo 'ATTR uri printer-uri $uri ATTR name requesting-user-name tester'
    case $op in
      Print-Job | Validate-Job | Send-Document | Print-URI | Send-URI) echo 'ATTR mimeMediaType document-format image/pwg-raster' ;;
    esac
    [ -n "$job" ] && echo "ATTR integer job-id $job ATTR boolean last-document true"
    case $op in Print-URI | Send-URI) echo "ATTR uri document-uri file://$APP_DIR/gray8.pwg" ;; esac
    case $op in
      Set-Printer-Attributes) echo "GROUP printer-attributes-tag ATTR $2" ;;
      Set-Job-Attributes) echo "ATTR integer job-id 1 GROUP job-attributes-tag ATTR $2" ;;
      *) echo "GROUP job-attributes-tag ATTR $2" ;;
    esac
    case $op in Print-Job | Send-Document) echo "FILE $APP_DIR/gray8.pwg" ;; esac
    echo "STATUS ${5:-client-error-attributes-or-values-not-supported}"
    [ -z "${5:-}" ] && echo "EXPECT $3 OF-TYPE $4 IN-GROUP unsupported-attributes-tag"
    echo '}'
  } >"$t"
  ipptool -T 30 "$(app_uri lp)" "$t" >/dev/null 2>&1
  local ok=$?
  [ -n "$job" ] && app_ipp lp Cancel-Job "ATTR integer job-id $job" >/dev/null
  return $ok
}
bad=("integer zebu-scale 500:zebu-scale:integer" "keyword zebu-screen grainy:zebu-screen:keyword"
  "collection media-col { MEMBER keyword media-type photographic-glossy }:media-col:collection")
for op in Print-Job Validate-Job Create-Job Send-Document; do
  for b in "${bad[@]}"; do
    IFS=: read -r attr name type <<<"$b"
    check refused "$op" "$attr" "$name" "$type" "$op with $attr is refused"
  done
done
check refused Set-Printer-Attributes "integer zebu-scale-default 500" zebu-scale-default integer \
  "Set-Printer-Attributes of zebu-scale-default 500 is refused"
check refused Set-Printer-Attributes "keyword zebu-screen-default grainy" zebu-screen-default keyword \
  "Set-Printer-Attributes of zebu-screen-default grainy is refused"
for op in Print-URI Send-URI Set-Job-Attributes; do
  check refused "$op" "integer zebu-scale 500" zebu-scale integer client-error-operation-not-supported \
    "$op (which PAPPL does not have) takes nothing: operation-not-supported"
done
# A default set where no request is checked (the printing defaults form):
# a job taking it ends with the reason, it is not printed at 100 %.
curl -s --max-time 30 -o printing.html "http://localhost:$APP_PORT/lp/printing"
session=$(sed -n 's/.*name="session" value="\([0-9a-f]*\)".*/\1/p' printing.html | head -n 1)
curl -s --max-time 30 -o /dev/null --data-urlencode "session=$session" --data-urlencode "zebu-scale=500" \
  "http://localhost:$APP_PORT/lp/printing"
for f in gray8.pwg:image/pwg-raster sample.jpg:image/jpeg line.ps:application/postscript; do
  mark=$(wc -l <"$log")
  app_print lp "${f%%:*}" "${f#*:}"
  collect "$APP_JOB" "$mark"
  check [ "$STATE" = aborted ] "${f#*:} with a default zebu-scale of 500 is not printed ($STATE)"
  check grep -q "zebu-scale 500, which this printer does not have" <<<"$MSG" "  ... and says why: $MSG"
done
curl -s --max-time 30 -o /dev/null --data-urlencode "session=$session" --data-urlencode "zebu-scale=100" \
  "http://localhost:$APP_PORT/lp/printing"
run_job gray8.pwg image/pwg-raster "integer zebu-scale 150" "keyword zebu-screen coarse" \
  "collection media-col { MEMBER keyword media-type cardstock }"
check [ "$STATE" = completed ] "the printer's own values print ($STATE)"

check alive "the server is alive after all of it"
check app_no_page_files "no page file is left in the spool directory"

# A server started under a lower hard CPU limit than the renderer's, with
# no right to raise it: Ghostscript cannot be fenced in as it should, so it
# does not run at all, and the job says why.
app_stop_server
APP_ENV=(prlimit --cpu=100:100)
app_start_server
app_print lp loop.ps application/postscript
app_wait_job lp "$APP_JOB"
check [ "$APP_STATE" = aborted ] "a renderer limit the system refuses: the job is aborted ($APP_STATE)"
msg=$(message "$APP_JOB")
check grep -q "its CPU time limit could not be set" <<<"$msg" "  ... and says why: $msg"

# SIGTERM while Ghostscript runs for ever (no idle bound now): the job is
# given its 50 s to finish, then stopped, and the server goes down before
# PAPPL's 60 s are up, leaving no Ghostscript behind.
app_stop_server
APP_ENV=()
app_start_server
app_print lp loop.ps application/postscript
app_poll pgrep -P "$APP_PID" -x gs >/dev/null || app_die "Ghostscript did not start"
# Its process group: once the server is gone, a Ghostscript left behind
# belongs to init, no longer to the server.
gs_group=$(pgrep -P "$APP_PID" -x gs | head -n 1)
[ -n "$gs_group" ] || app_die "Ghostscript ended before the server was stopped"
kill -TERM "$APP_PID"
gone() { ! kill -0 "$APP_PID" 2>/dev/null; }
n=700
while ! gone && [ $n -gt 0 ]; do sleep 0.1; n=$((n - 1)); done
check gone "SIGTERM ends the server within 70 s while a job renders for ever"
# No process of the group, but for a zombie init has yet to reap.
group_gone() { ! ps -eo pgid=,stat= | awk -v g="$gs_group" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'; }
check group_gone "  ... and leaves no Ghostscript behind (its group $gs_group is gone)"
wait "$APP_PID" 2>/dev/null
APP_PID=""
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
