#!/bin/bash
# The packaged service's own command line, run as systemd would run it but
# without systemd: the ExecStart, ExecStartPost and Environment lines of
# debian/zebu-printer-app.service, with the specifiers expanded, run as an
# unprivileged user with no passwd entry (as DynamicUser=yes makes) and the
# unit's supplementary group, with STATE_DIRECTORY, CACHE_DIRECTORY and
# RUNTIME_DIRECTORY made as systemd makes them (state and cache in a
# temporary directory, /run a private tmpfs). Root's sub-commands reach the
# server through /run/zebu-printer-app.sock, add a printer-standin and
# print; an ordinary user cannot; TLS works with the key kept in the state
# directory; the server writes nowhere else; `shutdown` ends it.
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
  exec unshare -m --propagation private bash "$0" "$@"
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
server_pid=""
standin_pid=""
finish() {
  [ -n "$server_pid" ] && { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }
  [ -n "$standin_pid" ] && { kill "$standin_pid" 2>/dev/null; wait "$standin_pid" 2>/dev/null; }
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM INT
fail_now() {
  echo "FAIL $*"
  [ -f "$work/server.log" ] && tail -30 "$work/server.log"
  exit 1
}
poll() { APP_WAIT=${APP_WAIT:-60} app_poll "$@"; }

# A private /run: the symlink and the runtime directory stay in here.
mount -t tmpfs -o mode=755 tmpfs /run || fail_now "cannot mount a private /run"

# --- The unit's lines. ---
unit_values() { sed -n "s/^$1=//p" "$unit"; }
exec_start=$(unit_values ExecStart)
[ -n "$exec_start" ] || fail_now "no ExecStart in $unit"
state_name=$(unit_values StateDirectory)
cache_name=$(unit_values CacheDirectory)
runtime_name=$(unit_values RuntimeDirectory)
for v in state_name cache_name runtime_name; do [ -n "${!v}" ] || fail_now "the unit names no ${v%_name} directory"; done
# systemd's specifiers for a system service: %S /var/lib, %C /var/cache, %t /run.
expand() { sed -e "s|%S|$work/lib|g" -e "s|%C|$work/cache|g" -e "s|%t|/run|g" -e 's|%%|%|g' <<<"$1"; }

# As systemd makes them for the service's user; DynamicUser picks a uid in
# 61184-65519 that has no passwd entry.
uid=""
for try in $(seq 20); do
  u=$((61184 + RANDOM % 4000))
  getent passwd "$u" >/dev/null || getent group "$u" >/dev/null || { uid=$u; break; }
done
[ -n "$uid" ] || fail_now "no free uid"
state=$work/lib/$state_name
cache=$work/cache/$cache_name
runtime=/run/$runtime_name
install -d -m 755 "$work/lib" "$work/cache"
install -d -o "$uid" -g "$uid" -m "$(unit_values StateDirectoryMode)" "$state"
install -d -o "$uid" -g "$uid" -m "$(unit_values CacheDirectoryMode)" "$cache"
install -d -o "$uid" -g "$uid" -m "$(unit_values RuntimeDirectoryMode)" "$runtime"
# PrivateTmp: a /tmp of its own.
install -d -o "$uid" -g "$uid" -m 1777 "$work/tmp"
groups=$(unit_values SupplementaryGroups | tr ' ' ',')
service_env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/ LANG=C.UTF-8
  STATE_DIRECTORY="$state" CACHE_DIRECTORY="$cache" RUNTIME_DIRECTORY="$runtime" TMPDIR="$work/tmp")
while read -r e; do [ -n "$e" ] && service_env+=("$(expand "$e")"); done < <(unit_values Environment)
umask_value=$(unit_values UMask)

# --- Start it: the unit's ExecStart with the binary under test, on a free
# loopback port (later -o options win). ---
read -ra cmd <<<"$(expand "$exec_start")"
[ "${cmd[0]}" = /usr/bin/zebu-printer-app ] || fail_now "ExecStart runs ${cmd[0]}, not /usr/bin/zebu-printer-app"
cmd[0]=$app
port=""
for try in 1 2 3 4 5; do
  p=$((20000 + RANDOM % 30000))
  app_port_free "$p" && { port=$p; break; }
done
[ -n "$port" ] || fail_now "no free port"
echo "ExecStart: ${cmd[*]} (as uid $uid, groups $groups, umask $umask_value)"
(umask "${umask_value:-0022}"
 exec setpriv --reuid="$uid" --regid="$uid" --groups="$groups" env -i "${service_env[@]}" ASAN_OPTIONS=detect_leaks=0 \
   "${cmd[@]}" -o server-port="$port" -o listen-hostname=localhost) >"$work/server.log" 2>&1 &
server_pid=$!
while read -r post; do
  [ "${post:0:1}" = + ] || fail_now "ExecStartPost without + runs as the service's user: $post"
  read -ra post_cmd <<<"$(expand "${post:1}")"
  (cd /run && "${post_cmd[@]}") || fail_now "ExecStartPost failed: $post"
done < <(unit_values ExecStartPost)
socket=$runtime/zebu-printer-app.sock
up() { [ -S "$socket" ] && ! app_port_free "$port"; }
poll up || fail_now "the service did not start: $(cat "$work/server.log")"

check [ "$(stat -c %u "$socket")" = "$uid" ] "the socket belongs to the service's user"
check [ "$(stat -c %a "$socket")" = 600 ] "the socket is open to its user only (mode $(stat -c %a "$socket"))"
check [ "$(readlink -f /run/zebu-printer-app.sock)" = "$socket" ] "/run/zebu-printer-app.sock leads to it"

# --- Root, as an administrator, through PAPPL's own sub-commands. ---
root_run() { env -i PATH="$PATH" HOME="$work/roothome" TMPDIR="$work/roottmp" ASAN_OPTIONS=detect_leaks=0 "$app" "$@"; }
mkdir -p "$work/roothome" "$work/roottmp" "$work/out"
check root_run status "zebu-printer-app status, run by root, reaches the service"
"$standin" --listen 0 --out "$work/out" >"$work/printer.log" 2>&1 &
standin_pid=$!
poll grep -qs '^listening on ' "$work/printer.log" || fail_now "printer-standin did not start"
sport=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/printer.log")
root_run add -d lp5200 -v "socket://127.0.0.1:$sport" -m zebu_lp5200 >/dev/null
check [ $? -eq 0 ] "root adds a printer through the socket"
check grep -qx "lp5200" <(root_run printers) "the service lists the printer"
job=$(root_run submit -d lp5200 "$sample")
check [ $? -eq 0 ] "root submits the sample (job $job)"
pages=$(pdfinfo "$sample" 2>/dev/null | awk '/^Pages:/ { print $2 }')
poll grep -qs "^job 1 end " "$work/printer.log"
check grep -qx "job 1 end EndOfJob pages=$pages" "$work/printer.log" \
  "Ghostscript and the driver printed the sample's $pages pages as the service's user"

# --- An ordinary user reaches neither socket (nor starts a server of its own
# by asking for a shutdown). ---
nobody_out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups env -i HOME=/nonexistent TMPDIR="$work/tmp" \
  ASAN_OPTIONS=detect_leaks=0 "$app" shutdown 2>&1)
check [ $? -ne 0 ] "an ordinary user cannot shut the service down: $nobody_out"
check kill -0 "$server_pid" "the service runs on"

# --- TLS: the key and certificate PAPPL makes go to the state directory. ---
HOME=$work/roothome ipptool -T 20 "ipps://localhost:$port/ipp/print/lp5200" get-printer-attributes.test >"$work/ipps.out" 2>&1
check [ $? -eq 0 ] "Get-Printer-Attributes over ipps:// succeeds: $(tail -2 "$work/ipps.out" | tr '\n' ' ')"
check [ -n "$(find "$state" -name '*.key' 2>/dev/null)" ] "the TLS key is kept in the state directory"

# --- Its files: the state in STATE_DIRECTORY, the jobs in CACHE_DIRECTORY,
# nothing of its user's anywhere else. ---
poll test -s "$state/zebu-printer-app.state"
check grep -q "lp5200" "$state/zebu-printer-app.state" "the state file in STATE_DIRECTORY holds the printer"
# A held job keeps its document in the spool directory.
root_run submit -d lp5200 -o job-hold-until=indefinite "$sample" >/dev/null
poll sh -c "find '$cache' -type f | grep -q ."
check [ $? -eq 0 ] "a held job is spooled in CACHE_DIRECTORY: $(find "$cache" -type f | tr '\n' ' ')"
root_run cancel -d lp5200 -a >/dev/null
# A fresh uid owns nothing: it can only have written where everyone may.
stray=$(find /tmp /var/tmp /dev/shm /run \( -path "$work" -o -path "$runtime" \) -prune -o -uid "$uid" -print 2>/dev/null)
check [ -z "$stray" ] "the service's user wrote nothing outside its directories: $stray"
check [ -z "$(find "$state" "$cache" -perm /077 ! -type l 2>/dev/null)" ] \
  "nothing in its directories is open to others: $(find "$state" "$cache" -perm /077 ! -type l 2>/dev/null | tr '\n' ' ')"

# --- Stop, as an administrator would without systemd. ---
root_run shutdown >/dev/null
check [ $? -eq 0 ] "root shuts the service down"
APP_WAIT=10 app_poll sh -c "! kill -0 $server_pid 2>/dev/null"
check [ $? -eq 0 ] "the server is gone within 10 s of the shutdown"
wait "$server_pid" 2>/dev/null
server_pid=""

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; tail -30 "$work/server.log"; exit 1; }
echo "all checks passed"
