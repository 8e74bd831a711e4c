#!/bin/bash
# What the server keeps: a darkness of 0 and the printer's location,
# organization and unit as they were set, across a restart too; job ids
# that are never handed out twice, even after a kill; and a log file that
# rotates, or is written on when it cannot be renamed, without the server
# hanging (third_party/pappl/patches 0200, 0201, 0204, 0205).
# Usage: app_settings_ids_log_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
cd "$APP_DIR" || exit 1
python3 "$APP_LIB_DIR/make-pwg.py" small.pwg --dpi 300 300 || app_die "cannot make small.pwg"
chmod a+r small.pwg
[ "$(id -u)" -eq 0 ] && chown nobody "$APP_DIR/out"

# One attribute of printer lp, as ipptool shows its value.
pattr() {
  app_ipp lp Get-Printer-Attributes "ATTR keyword requested-attributes $1" "DISPLAY $1" | tail -n 1 | sed 's/^ *//; s/ *$//'
}
# A system request through ipptool: OPERATION, then its system-attributes-tag lines and DISPLAY lines.
system_ipp() {
  local t
  t=$(mktemp "$APP_DIR/sys.XXXXXX.test")
  {
    echo "{ OPERATION $1 GROUP operation-attributes-tag"
    echo 'ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en'
    echo 'ATTR uri system-uri $uri ATTR name requesting-user-name tester'
    echo "$2"
    echo "STATUS successful-ok ${3:-} }"
  } >"$t"
  ipptool -T 10 "ipp://localhost:$APP_PORT/ipp/system" "$t" 2>&1
}
kill_server() {
  kill -9 "$APP_PID" 2>/dev/null
  wait "$APP_PID" 2>/dev/null
  APP_PID=""
}

# --- Settings as set, across a restart.
app_start_server
app_add_printer lp "file://$APP_DIR/out"
geo_before=$(pattr printer-geo-location)
out=$(app_ipp lp Set-Printer-Attributes 'GROUP printer-attributes-tag
  ATTR integer printer-darkness-configured 0
  ATTR text printer-location "Room 2.14" ATTR text printer-organization "Zebu Works"
  ATTR text printer-organizational-unit "Print Shop"')
check [ $? -eq 0 ] "Set-Printer-Attributes of printer-darkness-configured 0, location, organization and unit: successful-ok ($out)"
out=$(system_ipp Set-System-Attributes 'GROUP system-attributes-tag ATTR text system-organizational-unit "Front Office"')
check [ $? -eq 0 ] "Set-System-Attributes of system-organizational-unit: successful-ok ($out)"
sunit() { system_ipp Get-System-Attributes "ATTR keyword requested-attributes system-organizational-unit" \
  "DISPLAY system-organizational-unit" | tail -n 1 | sed 's/^ *//; s/ *$//'; }
settings_kept() {
  local when=$1 name want got
  while read -r name want; do
    got=$(pattr "$name")
    check [ "$got" = "$want" ] "$when: $name is '$want' ('$got')"
  done <<EOF
printer-darkness-configured 0
printer-location Room 2.14
printer-organization Zebu Works
printer-organizational-unit Print Shop
printer-geo-location $geo_before
EOF
  check [ "$(sunit)" = "Front Office" ] "$when: system-organizational-unit is 'Front Office' ('$(sunit)')"
}
settings_kept "as set"
app_stop_server
app_start_server
settings_kept "after a restart"

# --- Job ids: the server killed right after it answered, three times over.
# A Create-Job's answer carries the new id before any document or job end
# would have the state saved.
cat >"$APP_DIR/create.test" <<'EOF'
{ OPERATION Create-Job GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri ATTR name requesting-user-name tester
  STATUS successful-ok DISPLAY job-id }
EOF
create_job() { APP_JOB=$(ipptool -T 10 "$(app_uri lp)" "$APP_DIR/create.test" 2>&1 | sed -n 's/^ *\([0-9][0-9]*\) *$/\1/p'); }
highest=0
for round in 1 2 3; do
  for n in 1 2; do
    if [ $n = 1 ]; then app_print lp "$APP_DIR/small.pwg" image/pwg-raster; else create_job; fi
    check [ "${APP_JOB:-0}" -gt "$highest" ] "round $round: job $APP_JOB comes after every id handed out before ($highest)"
    [ "${APP_JOB:-0}" -gt "$highest" ] && highest=$APP_JOB
  done
  kill_server
  app_start_server
done
app_print lp "$APP_DIR/small.pwg" image/pwg-raster
check [ "$APP_JOB" -gt "$highest" ] "after the last kill: job $APP_JOB comes after $highest"
app_stop_server

# --- The log at its size limit (log-max-size 64 KiB), three ways. The
# server must start and answer each time; a hang is waited for 20 s.
limit=65536
big() { head -c $((limit + 4000)) /dev/zero | tr '\0' '.' >"$1"; }
answers() { app_ipp lp Get-Printer-Attributes "ATTR keyword requested-attributes printer-state" >/dev/null; }
log_server_up() {
  local until=$((SECONDS + 20))
  APP_PORT=$((20000 + RANDOM % 30000))
  "${APP_AS[@]}" env HOME="$APP_DIR/home" TMPDIR="$APP_DIR/tmp" "$APP_BIN" server -o server-port="$APP_PORT" \
    -o listen-hostname=localhost -o spool-directory="$APP_DIR/spool" -o file-directory="$APP_DIR" \
    -o log-level=debug -o log-max-size=$limit \
    "$@" >>"$APP_DIR/stderr.log" 2>&1 &
  APP_PID=$!
  # No sub-command here: one that meets a hung server starts a server of its own.
  until app_up && answers; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.1
  done
}

# Standard error into a file already over the limit (log-file=-).
big "$APP_DIR/stderr.log"
log_server_up -o log-file=- || app_log "the server did not come up within 20 s"
check answers "log-file=- with standard error into a file over the limit: the server answers"
check [ "$(stat -c %s "$APP_DIR/stderr.log")" -gt $((limit + 4000)) ] "  ... and writes on into that file"
kill_server

# A log file in a folder the server may not write to: it cannot be renamed.
mkdir "$APP_DIR/fixed"
big "$APP_DIR/fixed/app.log"
[ "$(id -u)" -eq 0 ] && chown nobody "$APP_DIR/fixed/app.log"
chmod 0555 "$APP_DIR/fixed"
log_server_up -o log-file="$APP_DIR/fixed/app.log" || app_log "the server did not come up within 20 s"
check answers "a log over the limit that cannot be renamed: the server answers"
check [ "$(stat -c %s "$APP_DIR/fixed/app.log")" -gt $((limit + 4000)) ] "  ... and writes on into it"
kill_server
chmod 0755 "$APP_DIR/fixed"

# A log file that can be renamed: it rotates, and the server goes on.
log=$APP_DIR/log/rotating.log
log_server_up -o log-file="$log" || app_log "the server did not come up within 20 s"
for i in $(seq 1 300); do
  [ -f "$log.O" ] && break
  answers
done
check [ -f "$log.O" ] "a log over the limit is renamed to .O"
check answers "  ... and the server answers after"
check grep -q "Starting log" "$log" "  ... and the new log begins with its start line"
kill_server

exit $((failures > 0))
