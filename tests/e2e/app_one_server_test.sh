#!/bin/bash
# One server per user: the server command given a second time (same state
# file, even through another TMPDIR) is refused with a message and the first
# serves on; `status` tells a server that no longer answers on its socket
# from none; a sub-command with no server says so and leaves no server
# behind (PAPPL would start a hidden one); as root with no service, a
# sub-command names the service instead of starting a root server.
# Usage: app_one_server_test.sh APP STANDIN
set -uo pipefail
if [ "$(id -u)" -eq 0 ] && [ -z "${ONE_SERVER_NAMESPACE:-}" ]; then
  # Root's sub-commands look in /run: a private one.
  export ONE_SERVER_NAMESPACE=1
  exec unshare -m --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
export ASAN_OPTIONS=detect_leaks=0
cd "$APP_DIR" || exit 1
sock=$APP_DIR/tmp/zebu-printer-app$APP_UID.sock
# Servers of this test's user: the binary under test, running as that user.
# This test's servers: other tests may run servers of the same program as
# the same user at the same time.
servers() {
  local pid
  for pid in $(pgrep -u "$APP_UID" -f "^$APP_BIN server"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "TMPDIR=$APP_DIR/tmp2\?" && printf '%s ' "$pid"
  done
}

app_start_server
first=$APP_PID

# --- A second server for the same user. ---
for tmp in tmp tmp2; do
  mkdir -p "$APP_DIR/$tmp" && [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$APP_DIR/$tmp"
  port2=$((20000 + RANDOM % 30000))
  out=$(timeout 20 "${APP_AS[@]}" env HOME="$APP_DIR/home" TMPDIR="$APP_DIR/$tmp" "$APP_BIN" server \
    -o server-port="$port2" -o listen-hostname=localhost -o spool-directory="$APP_DIR/spool" 2>&1)
  status=$?
  check [ $status -eq 1 ] "a second server (TMPDIR $tmp) exits with status 1 ($status)"
  check grep -q "a server is already running (process $first) with the state file $APP_DIR/home/.config/zebu-printer-app.state" \
    <<<"$out" "  ... naming the running one and its state file: $out"
  check app_port_free "$port2" "  ... and listens on nothing"
done
check kill -0 "$first" "the first server runs on"
check [ -S "$sock" ] "  ... its socket is still there"
check grep -q "^Running, " <(app_run status 2>&1) "  ... and status reaches it: $(app_run status 2>&1)"

# --- status when the server's socket is gone: the truth, not "not running". ---
mv "$sock" "$sock.aside"
out=$(app_run status 2>&1)
status=$?
check [ $status -eq 1 ] "status with the socket gone exits with status 1 ($status)"
check grep -q "a server is running (process $first) but does not answer on $sock" <<<"$out" "  ... and says why: $out"
mv "$sock.aside" "$sock"
app_stop_server

# --- No server: sub-commands say so and start none (a server would make
# its socket anew). ---
old_sock=$(stat -c %i "$sock" 2>/dev/null)
out=$(app_run status 2>&1)
check [ $? -eq 0 ] "status with no server exits with status 0"
check grep -qx "Server is not running." <<<"$out" "  ... and says \"Server is not running.\": $out"
for cmd in "printers" "jobs" "add -d lp -v file://$APP_DIR/out -m zebu_lp5200" "submit -d lp $APP_LIB_DIR/sample.pdf"; do
  read -ra words <<<"$cmd"
  # Into a file: a server the sub-command started would hold a pipe open.
  timeout 30 "${APP_AS[@]}" env HOME="$APP_DIR/home" TMPDIR="$APP_DIR/tmp" "$APP_BIN" "${words[@]}" \
    >"$APP_DIR/sub.out" 2>&1 </dev/null
  status=$?
  out=$(cat "$APP_DIR/sub.out")
  check [ $status -eq 1 ] "'${words[0]}' with no server exits with status 1 ($status)"
  check grep -q "Server is not running: start one with \"zebu-printer-app server\"" <<<"$out" "  ... and says so: $out"
  sleep 0.5
  check [ -z "$(servers)" ] "  ... leaving no server behind: $(servers)"
  check [ "$(stat -c %i "$sock" 2>/dev/null)" = "$old_sock" ] "  ... nor a socket of its own"
  for pid in $(servers); do kill -9 "$pid"; done
done

# --- Root, with no service running. ---
if [ "$(id -u)" -eq 0 ]; then
  mount -t tmpfs -o mode=755 tmpfs /run || app_die "cannot mount a private /run"
  mkdir -p "$APP_DIR/roothome" "$APP_DIR/roottmp"
  timeout 30 env -i PATH="$PATH" HOME="$APP_DIR/roothome" TMPDIR="$APP_DIR/roottmp" ASAN_OPTIONS=detect_leaks=0 \
    "$APP_BIN" printers >"$APP_DIR/sub.out" 2>&1 </dev/null
  status=$?
  out=$(cat "$APP_DIR/sub.out")
  check [ $status -eq 1 ] "root's 'printers' with the service stopped exits with status 1 ($status)"
  check grep -q "the service is not running (nothing answers on /run/zebu-printer-app.sock): start it with \"systemctl start zebu-printer-app\"" \
    <<<"$out" "  ... and names the service: $out"
  sleep 0.5
  left=$(pgrep -u 0 -f "^$APP_BIN server" | tr '\n' ' ')
  check [ -z "$left" ] "  ... leaving no root server behind: $left"
  for pid in $left; do kill -9 "$pid"; done
  check [ ! -e /run/zebu-printer-app.sock ] "  ... nor /run/zebu-printer-app.sock"
else
  echo "(not root: root's sub-commands not tried)"
fi

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
