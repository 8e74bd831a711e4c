#!/bin/bash
# The server's state survives a kill at any moment: each save is written
# aside and renamed, so a restart finds the printer and its settings every
# time; an empty or damaged state file gives way to the previous copy; and
# what crashed jobs left in the spool directory is gone after a start.
# Usage: app_state_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
cd "$APP_DIR" || exit 1
state=$APP_DIR/home/.config/zebu-printer-app.state

has_printer() { app_run printers 2>/dev/null | grep -qx "$1"; }
darkness() {
  app_ipp lp Get-Printer-Attributes "ATTR keyword requested-attributes printer-darkness-configured" \
    "DISPLAY printer-darkness-configured" | sed -n 's/^ *\([0-9][0-9]*\) *$/\1/p' | tail -n 1
}
set_darkness() {
  app_ipp lp Set-Printer-Attributes "GROUP printer-attributes-tag ATTR integer printer-darkness-configured $1" >/dev/null
}
kill_server() {
  kill -9 "$APP_PID" 2>/dev/null
  wait "$APP_PID" 2>/dev/null
  APP_PID=""
}

[ "$(id -u)" -eq 0 ] && chown nobody "$APP_DIR/out"
app_start_server
app_add_printer lp "file://$APP_DIR/out"
set_darkness 70
app_poll test -s "$state" || app_die "no state file"

# Kills while the server saves: settings change as fast as a client can
# make them, and the server dies at a moment of the loop's choosing.
lost=0
for round in $(seq 1 12); do
  # A group of its own, so that no sub-command of it outlives the round
  # (one finding no server starts a private one on the same files).
  setsid bash -c '
    source "$0/app_lib.sh"; APP_DIR=$1; APP_PORT=$2; APP_BIN=$3; APP_AS=(${4:+setpriv --reuid=nobody --regid=nogroup --clear-groups})
    for i in $(seq 1 40); do
      app_ipp lp Set-Printer-Attributes "GROUP printer-attributes-tag ATTR integer printer-darkness-configured $((40 + i % 50))" >/dev/null
      app_run add -d extra -v "file://$APP_DIR/out" -m zebu_lp5200 >/dev/null 2>&1
      app_run delete -d extra >/dev/null 2>&1
    done' "$APP_LIB_DIR" "$APP_DIR" "$APP_PORT" "$APP_BIN" "$([ "$(id -u)" -eq 0 ] && echo root)" &
  changer=$!
  sleep "0.$((RANDOM % 9 + 1))"
  kill_server
  kill -KILL -- "-$changer" 2>/dev/null
  wait "$changer" 2>/dev/null
  app_start_server
  has_printer lp || {
    lost=$((lost + 1))
    app_log "round $round: the printer is gone: $(ls -l "$state"* | tr '\n' ' '); $(app_run printers 2>&1 | head -5 | tr '\n' ' ')"
  }
done
check [ "$lost" = 0 ] "after 12 kills during saves, the printer is there every time ($lost lost)"

set_darkness 65
app_stop_server
app_start_server
check [ "$(darkness)" = 65 ] "its setting is kept across a restart ($(darkness))"
app_stop_server
: >"$state"
app_start_server
check has_printer lp "an emptied state file gives way to the previous copy"
check grep -q "damaged or empty" "$APP_LOG" "  ... and the log says so"

# What crashed jobs left behind.
app_stop_server
spool=$APP_DIR/spool
for f in 12-jbig-0001 12-jbigold-0002 12-jbig.lock p00001j000000012-report.pdf notes.txt; do
  echo x >"$spool/$f"
done
[ "$(id -u)" -eq 0 ] && chown nobody "$spool"/*
app_start_server
left=$(ls "$spool" | tr '\n' ' ')
check [ "$left" = "notes.txt " ] "orphaned page files, locks and job files are removed at start-up, nothing else ($left)"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
