#!/bin/bash
# The packaged service's own command line, run as systemd runs it but without
# systemd (svc_start in app_lib.sh): the unit's ExecStart, ExecStartPost and
# Environment lines, as an unprivileged user with no passwd entry (as
# DynamicUser=yes makes) with the unit's supplementary group, and its state,
# cache and runtime directories made as systemd makes them (state and cache
# in a temporary directory, /run a private tmpfs). Root's sub-commands reach
# the server through /run/zebu-printer-app.sock, add a printer-standin and
# print; an ordinary user cannot reach it; TLS works with its key in the
# state directory; the server writes nowhere else; `shutdown` ends it.
#
# Usage: app_service_test.sh APP STANDIN UNIT-FILE SAMPLE-PDF
# Needs root (exit 77 = skipped otherwise).
set -uo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the service test needs root (another user, a private /run)"
  exit 77
fi
[ $# -eq 4 ] || { echo "usage: $0 APP STANDIN UNIT-FILE SAMPLE-PDF" >&2; exit 2; }
if [ -z "${SERVICE_TEST_NAMESPACE:-}" ]; then
  export SERVICE_TEST_NAMESPACE=1
  # A network of its own: the unit's server listens on every address.
  exec unshare -m -n --propagation private bash "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
source "$here/app_lib.sh"
source "$here/check.sh"
app=$(realpath "$1")
standin=$(realpath "$2")
unit=$(realpath "$3")
sample=$(realpath "$4")
command -v ipptool >/dev/null || { echo "SKIP: ipptool (cups-ipp-utils) is not installed"; exit 77; }
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) is not installed"; exit 77; }

work=$(mktemp -d /tmp/r2j-service.XXXXXX)
chmod 755 "$work"
SVC_PID=""
standin_pid=""
finish() {
  [ -n "$SVC_PID" ] && { kill "$SVC_PID" 2>/dev/null; wait "$SVC_PID" 2>/dev/null; svc_stop_post; }
  [ -n "$standin_pid" ] && { kill "$standin_pid" 2>/dev/null; wait "$standin_pid" 2>/dev/null; }
  rm -rf "$work" "${SVC_LOG:-}"
}
trap finish EXIT
trap 'exit 143' TERM INT
fail_now() {
  echo "FAIL $*"
  [ -f "${SVC_LOG:-}" ] && tail -30 "$SVC_LOG"
  exit 1
}

ip link set lo up || fail_now "cannot bring up the loopback interface"
# A private /run: the link and the runtime directory stay in here.
mount -t tmpfs -o mode=755 tmpfs /run || fail_now "cannot mount a private /run"
mkdir -p "$work"/{lib,cache,roothome,roottmp,out}

port=""
for try in 1 2 3 4 5; do
  p=$((20000 + RANDOM % 30000))
  app_port_free "$p" && { port=$p; break; }
done
[ -n "$port" ] || fail_now "no free port"
# The unit's own listeners (every address) on a port of its own: later -o
# options win over the unit's.
svc_start "$unit" "$app" "$work/lib" "$work/cache" -o server-port="$port"
socket=$SVC_RUNTIME/zebu-printer-app.sock
up() { [ -S "$socket" ] && ! app_port_free "$port"; }
APP_WAIT=60 app_poll up || fail_now "the service did not start: $(cat "$SVC_LOG")"

check [ "$(stat -c %u "$socket")" = "$SVC_UID" ] "the socket belongs to the service's user"
check [ "$(stat -c %a "$socket")" = 600 ] "the socket is open to its user only (mode $(stat -c %a "$socket"))"
check [ "$(readlink -f /run/zebu-printer-app.sock)" = "$socket" ] "/run/zebu-printer-app.sock leads to it"

# --- Root, as an administrator, through PAPPL's own sub-commands. ---
root_run() { env -i PATH="$PATH" HOME="$work/roothome" TMPDIR="$work/roottmp" ASAN_OPTIONS=detect_leaks=0 "$app" "$@"; }
check root_run status "zebu-printer-app status, run by root, reaches the service"
standin_listen "$standin" "$work/printer.log" 0 --out "$work/out" || fail_now "printer-standin did not start"
standin_pid=$STANDIN_PID sport=$STANDIN_PORT
root_run add -d lp5200 -v "socket://127.0.0.1:$sport" -m zebu_lp5200 >/dev/null
check [ $? -eq 0 ] "root adds a printer through the socket"
check grep -qx "lp5200" <(root_run printers) "the service lists the printer"
# IPv6 and IPv4: the loopback address of each family answers.
for host in 127.0.0.1 '[::1]'; do
  HOME=$work/roothome ipptool -T 10 "ipp://$host:$port/ipp/print/lp5200" get-printer-attributes.test >"$work/gpa.out" 2>&1
  check [ $? -eq 0 ] "the service answers Get-Printer-Attributes on $host:$port $(tail -1 "$work/gpa.out")"
done
job=$(root_run submit -d lp5200 "$sample")
check [ $? -eq 0 ] "root submits the sample (job $job)"
pages=$(pdfinfo "$sample" 2>/dev/null | awk '/^Pages:/ { print $2 }')
app_poll grep -qs "^job 1 end " "$work/printer.log"
check grep -qx "job 1 end EndOfJob pages=$pages" "$work/printer.log" \
  "Ghostscript and the driver printed the sample's $pages pages as the service's user"

# --- A second server, root's by hand beside the service, is refused. ---
out=$(root_run server -o server-port=$((port + 1)) -o listen-hostname=localhost 2>&1)
status=$?
check [ $status -eq 1 ] "root's own server beside the service exits with status 1 ($status)"
check grep -q "a server already answers on /run/zebu-printer-app.sock" <<<"$out" "  ... saying why: $out"
check [ "$(readlink /run/zebu-printer-app.sock)" = zebu-printer-app/zebu-printer-app.sock ] "  ... and the service's link stays"

# --- An ordinary user reaches neither socket (and asking for a shutdown
# starts no server of its own). ---
nobody_out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups env -i HOME=/nonexistent TMPDIR="$SVC_TMP" \
  ASAN_OPTIONS=detect_leaks=0 "$app" shutdown 2>&1)
check [ $? -ne 0 ] "an ordinary user cannot shut the service down: $nobody_out"
check kill -0 "$SVC_PID" "the service runs on"

# --- TLS: the key and certificate PAPPL makes go to the state directory. ---
HOME=$work/roothome ipptool -T 20 "ipps://localhost:$port/ipp/print/lp5200" get-printer-attributes.test \
  >"$work/ipps.out" 2>&1
check [ $? -eq 0 ] "Get-Printer-Attributes over ipps:// succeeds $(tail -2 "$work/ipps.out" | tr '\n' ' ')"
check [ -n "$(find "$SVC_STATE/" -name '*.key' 2>/dev/null)" ] "the TLS key is kept in the state directory"

# --- Its files: the state in STATE_DIRECTORY, the jobs in CACHE_DIRECTORY,
# nothing of its user's anywhere else. ---
app_poll test -s "$SVC_STATE/zebu-printer-app.state"
check grep -q "lp5200" "$SVC_STATE/zebu-printer-app.state" "the state file in STATE_DIRECTORY holds the printer"
# A held job keeps its document in the spool directory.
root_run submit -d lp5200 -o job-hold-until=indefinite "$sample" >/dev/null
app_poll sh -c "find '$SVC_CACHE/' -type f | grep -q ."
check [ $? -eq 0 ] "a held job is spooled in CACHE_DIRECTORY: $(find "$SVC_CACHE/" -type f | tr '\n' ' ')"
root_run cancel -d lp5200 -a >/dev/null
# A fresh uid owns nothing: it can only have written where everyone may.
stray=$(find /tmp /var/tmp /dev/shm /run \( -path "$work" -o -path "$SVC_TMP" -o -path "$SVC_RUNTIME" \) -prune \
  -o -uid "$SVC_UID" -print 2>/dev/null)
check [ -z "$stray" ] "the service's user wrote nothing outside its directories: $stray"
open=$(find "$SVC_STATE/" "$SVC_CACHE/" -perm /077 ! -type l 2>/dev/null)
check [ -z "$open" ] "nothing in its directories is open to others: $open"

# --- Stop, as an administrator would without systemd. ---
root_run shutdown >/dev/null
check [ $? -eq 0 ] "root shuts the service down"
APP_WAIT=10 app_poll sh -c "! kill -0 $SVC_PID 2>/dev/null"
check [ $? -eq 0 ] "the server is gone within 10 s of the shutdown"
wait "$SVC_PID" 2>/dev/null
SVC_PID=""
svc_stop_post
check [ ! -e /run/zebu-printer-app.sock ] "ExecStopPost removes /run/zebu-printer-app.sock"

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; tail -30 "$SVC_LOG"; exit 1; }
echo "all checks passed"
