#!/bin/bash
# Checks printer-standin on command streams made here, with page data from
# JBIG-KIT's pbmtojbg: well-formed jobs decode to the very pages encoded,
# malformed ones are rejected with the byte offset of the fault, streams of
# several jobs are followed job by job, and in network mode queries are
# answered on the socket.
# Usage: standin_test.sh STANDIN     (exit 77 when pbmtojbg is missing and
# cannot be installed)
set -uo pipefail
standin=$(realpath "$1")
if ! command -v pbmtojbg >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq jbigkit-bin >/dev/null
  fi
  command -v pbmtojbg >/dev/null || { echo "SKIP: pbmtojbg (jbigkit-bin) is not installed"; exit 77; }
fi
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
cd "$t" || exit 1

source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
has() { grep -qx -- "$1" "$2"; }

# Pages: 512 x 512 noise (several chunks), and 16 x 8 with an 8 x 4 black box.
{ printf 'P4\n512 512\n'; head -c 32768 /dev/urandom; } > noise.pbm
{ printf 'P4\n16 8\n'; printf '\x00\x00\x00\x00\x00\xff\x00\xff\x00\xff\x00\xff\x00\x00\x00\x00'; } > box.pbm
for p in noise box; do pbmtojbg -q -s 128 -m 8 -o 3 -p 28 $p.pbm $p.jbg; done

chunks() { # the file as data chunks of at most 4096 bytes
  local f=$1 c d
  d=$(mktemp -d parts.XXXXXX)
  split -b 4096 -d -a 4 "$f" "$d/c"
  for c in "$d"/c*; do printf 'RasterObject.Data#%d=' "$(stat -c %s "$c")"; cat "$c"; printf ';'; done
  rm -rf "$d"
}
head_a4() { printf 'MediaSize=na_a4_210x297mm;RasterObject.Width=%d;RasterObject.Height=%d;' "$1" "$2"; }
job_header='Resolution=600x600;MediaType=plain;Sides=OneSided;Copies=1;MediaInputTrayCheck=auto;'

{ printf 'Status?Event=StartOfJob;%s' "$job_header"
  head_a4 512 512; chunks noise.jbg; printf 'Event=EndOfPage;'
  head_a4 16 8; chunks box.jbg; printf 'Event=EndOfPage;Event=EndOfJob;'; } > good.bin

mkdir out
"$standin" --out out --pbm --status 7 good.bin > good.log
check [ $? -eq 0 ] "a well-formed job is accepted"
check has "job 1 query Status? answer=7" good.log "the Status? query is answered with --status"
check has "job 1 header $job_header" good.log "the job header is reported as sent"
check grep -q "^job 1 page 1 media=na_a4_210x297mm width=512 height=512 chunks=9 " good.log "page 1 came in 9 chunks"
check grep -q "^job 1 page 2 .* chunks=1 bytes=$(stat -c %s box.jbg) black=32 ink=8,2,15,5 " good.log \
  "page 2: its size, 32 black pixels and the box's place"
check has "job 1 end EndOfJob pages=2" good.log "the job's end is reported"
check cmp -s out/job1-page001.pbm noise.pbm "page 1 decodes to the very bits encoded"
check cmp -s out/job1-page002.pbm box.pbm "page 2 decodes to the very bits encoded"
"$standin" --out out good.bin > /dev/null
check sh -c 'file out/job1-page002.png | grep -q "PNG image data, 16 x 8, 1-bit grayscale"' "pages are written as PNG by default"

# Malformed streams: the exit status is 1 and the fault's offset is named.
bad() { # NAME EXPECTED-ERROR-LINE, the stream in NAME.bin
  "$standin" - < "$1.bin" > "$1.log"
  local rc=$?
  check [ $rc -eq 1 ] "$1: rejected (exit $rc)"
  check has "$2" "$1.log" "$1: $2"
}
start="Event=StartOfJob;$job_header"
off=$(( ${#start} + $(head_a4 512 512 | wc -c) ))
{ printf '%s' "$start"; head_a4 512 512; printf 'RasterObject.Data#4096='; head -c 1000 noise.jbg; printf 'CancelJob?'; } > cut-chunk.bin
bad cut-chunk "job 1 error at byte $off: stream ends inside an item (1033 bytes): a data chunk of 4096 bytes runs past the end"
{ printf '%s' "$start"; head_a4 512 512; printf 'RasterObject.Data#10='; head -c 11 noise.jbg; printf ';Event=EndOfPage;'; } > long-chunk.bin
bad long-chunk "job 1 error at byte $((off + 31)): data chunk of 10 bytes not closed by ';'"
printf '%sRasterObject.Data#3=abc;' "$start" > chunk-outside-page.bin
bad chunk-outside-page "job 1 error at byte ${#start}: data chunk outside a page (after a page header, before Event=EndOfPage;)"
printf '%sRasterObject.Data#0=;' "$start" > empty-chunk.bin
bad empty-chunk "job 1 error at byte ${#start}: bad data chunk count \"0\""
printf 'Event=StartOfJob;Reboot?' > unknown-query.bin
bad unknown-query "job 1 error at byte 17: unknown query Reboot?"
printf 'Event=StartOfJob;Event=EndOfJob;Status?Copies=1;' > after-end.bin
bad after-end "job 2 error at byte 39: \"Copies=1;\" after the end of job 1"
check has "job 1 end EndOfJob pages=0" after-end.log "after-end: the job before the fault ended well"
check has "job 2 end error pages=0" after-end.log "after-end: the fault ends the next job"
{ cat good.bin; printf 'Event=StartOfJob;%sMediaSize=na_a4_210x297mm;' "$job_header"; } > second-job-cut.bin
bad second-job-cut "job 2 error at byte $(stat -c %s second-job-cut.bin): stream ends without Event=EndOfJob; or CancelJob?"
check has "job 1 end EndOfJob pages=2" second-job-cut.log "second-job-cut: the first job stands"
printf 'Event=StartOfJob;Copies=1 ;' > space-in-value.bin
bad space-in-value "job 1 error at byte 25: byte 0x20 in the value of \"Copies\""
printf 'Event=StartOfJob;' > no-end.bin
bad no-end "job 1 error at byte 17: stream ends without Event=EndOfJob; or CancelJob?"
{ printf '%s' "$start"; head_a4 16 9; chunks box.jbg; printf 'Event=EndOfPage;Event=EndOfJob;'; } > wrong-size.bin
bad wrong-size "job 1 error at byte $(( ${#start} + $(head_a4 16 9 | wc -c) + $(chunks box.jbg | wc -c) )): page 1: the image is 16x8, the page header says 16x9"

# A job cancelled inside a page, at a chunk boundary, is well formed.
{ printf '%s' "$start"; head_a4 512 512; chunks noise.jbg | head -c $((23 + 4096 + 1)); printf 'CancelJob?'; } > cancel.bin
"$standin" cancel.bin > cancel.log
check [ $? -eq 0 ] "a job cancelled between two chunks is well formed"
check has "job 1 end CancelJob? pages=0" cancel.log "the cancel is reported as the job's end"

# Several jobs in one stream, as CUPS sends a job of several documents: a
# query between them, and a last document without pages.
{ cat good.bin; printf 'Status?'; cat good.bin; printf 'Event=EndOfJob;UnLockPrinter?'; } > three-jobs.bin
mkdir three three-bie
"$standin" --out three --pbm --bie three-bie three-jobs.bin > three.log
check [ $? -eq 0 ] "three jobs in one stream are well formed"
check has "job 1 end EndOfJob pages=2" three.log "job 1 ends after its two pages"
check has "job 2 query Status? answer=1" three.log "a query between jobs is the next job's"
check has "job 2 start" three.log "the second StartOfJob starts job 2"
check has "job 2 header $job_header" three.log "job 2 has its own header"
check has "job 2 end EndOfJob pages=2" three.log "job 2 ends after its two pages"
check has "job 3 end EndOfJob pages=0" three.log "a bare EndOfJob is job 3, without pages"
check has "job 4 query UnLockPrinter? answer=3" three.log "a query may end the stream"
check [ "$(grep -c ' end ' three.log)" -eq 3 ] "three jobs end, no fourth"
check cmp -s three/job2-page001.pbm noise.pbm "job 2 page 1 decodes to the very bits encoded"
check cmp -s three/job2-page002.pbm box.pbm "job 2 page 2 decodes to the very bits encoded"
check [ "$(ls three-bie | tr '\n' ' ')" = "job1-page001.jbg job1-page002.jbg job2-page001.jbg job2-page002.jbg " ] \
  "--bie writes one file per page, named by job and page"
for j in 1 2; do
  check cmp -s three-bie/job$j-page001.jbg noise.jbg "--bie: job $j page 1 is the encoder's BIE, byte for byte"
  check cmp -s three-bie/job$j-page002.jbg box.jbg "--bie: job $j page 2 is the encoder's BIE, byte for byte"
done
"$standin" - < /dev/null > empty.log
check [ $? -eq 0 ] "an empty stream is well formed"
check [ ! -s empty.log ] "an empty stream has no jobs to report"

# Network mode: answers go back on the connection; a connection may carry
# several jobs, and --jobs counts jobs, not connections.
mkdir net-out
"$standin" --listen 0 --jobs 3 --lock 5 --out net-out --pbm > net.log 2>&1 &
pid=$!
for _ in $(seq 100); do grep -qs '^listening on ' net.log && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' net.log)
answer=""
if [ -n "$port" ] && exec 5<>"/dev/tcp/127.0.0.1/$port"; then
  printf 'LockPrinter?' >&5
  read -r -t 10 answer <&5
  printf 'Event=EndOfJob;' >&5
  exec 5>&-
  cat good.bin good.bin > "/dev/tcp/127.0.0.1/$port"
fi
check [ "$answer" = 5 ] "LockPrinter? is answered on the socket (got '$answer')"
n=100
while kill -0 $pid 2>/dev/null && [ $n -gt 0 ]; do sleep 0.1; n=$((n - 1)); done
kill $pid 2>/dev/null
wait $pid
check [ $? -eq 0 ] "the network printer stops after --jobs 3 on two connections, all well formed"
check has "job 1 end EndOfJob pages=0" net.log "the first connection is the first job"
check has "job 2 end EndOfJob pages=2" net.log "the second connection starts with the second job"
check has "job 3 end EndOfJob pages=2" net.log "and carries the third"
check cmp -s net-out/job3-page002.pbm box.pbm "job 3's pages are files of their own"
check cmp -s net-out/job2-page002.pbm box.pbm "beside job 2's"

# Where pages cannot be written the stand-in refuses to start (status 2,
# a message naming the option), in file and network mode alike, instead of
# running on and writing nothing.
touch plain-file
mkdir -p ro-dir && chmod 555 ro-dir
while read -r option dir why mode; do
  [ -n "$option" ] || continue
  args=("$option" "$dir")
  [ "$mode" = net ] && args=(--listen 0 "${args[@]}")
  [ "$mode" = file ] && args+=(good.bin)
  timeout 10 "$standin" "${args[@]}" > refused.log 2> refused.err
  rc=$?
  check [ $rc -eq 2 ] "$mode mode, $option $dir ($why): refused with status 2 (got $rc)"
  check grep -q "^printer-standin: $option $dir: " refused.err "and says so: $(cat refused.err)"
  check [ ! -s refused.log ] "and reads nothing: $(head -2 refused.log)"
done <<TABLE
--out missing-dir missing file
--out missing-dir missing net
--bie missing/deeper missing file
--out plain-file not-a-directory file
$( [ "$(id -u)" -ne 0 ] && echo "--out ro-dir read-only file" )
TABLE

# The program names itself.
check sh -c "'$standin' --version | grep -qx 'printer-standin [0-9][0-9.]*'" "--version prints the name and version"
check sh -c "'$standin' --help | grep -q -- '--bie DIR'" "--help lists the options, on standard output"

echo "$failures failed"
[ $failures -eq 0 ]
