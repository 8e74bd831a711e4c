#!/bin/bash
# The server's state survives a kill at any moment of a save: each save is
# written aside and renamed, so a restart finds the printer and its last
# saved settings; an empty or damaged state file gives way to the previous copy; and
# what crashed jobs left in the spool directory is gone after a start.
# Usage: app_state_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
command -v gdb >/dev/null || { echo "SKIP: gdb is not installed"; exit 77; }
app_skip_if_emulated "gdb would stop the emulator, not the server, at a function of the save"
[ "$(id -u)" -eq 0 ] || [ "$(cat /proc/sys/kernel/yama/ptrace_scope 2>/dev/null || echo 0)" = 0 ] ||
  { echo "SKIP: gdb may not attach to the server (kernel.yama.ptrace_scope)"; exit 77; }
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
# Whether the state file has darkness $1; if not, a request wakes the
# server's main loop, which saves once it runs.
saved() {
  grep -q "printer-darkness-configured $1\$" "$state" && return 0
  app_ipp lp Get-Printer-Attributes "ATTR keyword requested-attributes printer-state" >/dev/null
  return 1
}

[ "$(id -u)" -eq 0 ] && chown nobody "$APP_DIR/out"
app_start_server
app_add_printer lp "file://$APP_DIR/out"
set_darkness 70
app_poll saved 70 || app_die "no state file with the printer's setting"

# Kills in the middle of a save, each at a moment that matters, caught by
# gdb attached to the server: the copy aside written but not yet on disk
# (fsync), the previous state about to become the backup (link) and the
# copy aside about to replace the state (rename). Each time the restarted
# server has the printer with the setting of the last complete save.
kill_during_save() { # FUNCTION OLD-VALUE NEW-VALUE
  local fn=$1 old=$2 new=$3 cmds=$APP_DIR/gdb-$1.cmds glog=$APP_DIR/gdb-$1.log gdb_pid
  printf '%s\n' "set pagination off" "set confirm off" "handle all nostop noprint pass" "break $fn" \
    "shell touch $APP_DIR/gdb-$fn.ready" continue "bt 8" kill quit >"$cmds"
  gdb -q -batch -x "$cmds" -p "$APP_PID" >"$glog" 2>&1 </dev/null &
  gdb_pid=$!
  app_poll test -e "$APP_DIR/gdb-$fn.ready" || app_die "gdb did not attach to the server: $(cat "$glog")"
  set_darkness "$new"
  # The main loop saves once it wakes up: another request wakes it (and
  # gets no answer once the server is held at the breakpoint).
  APP_IPP_TIMEOUT=5 app_ipp lp Get-Printer-Attributes "ATTR keyword requested-attributes printer-state" >/dev/null &
  local poke=$!
  app_poll sh -c "! kill -0 $gdb_pid 2>/dev/null" || { kill "$gdb_pid"; app_die "the save never reached $fn: $(cat "$glog")"; }
  wait "$gdb_pid" "$poke" 2>/dev/null
  # The stack where it stopped: $fn called from the save.
  stack() { grep -Eq "^#0 .*[ _]$fn \(" "$glog" && grep -q "^#[1-9] .*StateFile::save (" "$glog" || { cat "$glog"; false; }; }
  check stack "killed in a save, at its $fn"
  check app_poll sh -c "! kill -0 $APP_PID 2>/dev/null" "  ... the server is gone"
  wait "$APP_PID" 2>/dev/null
  APP_PID=""
  check grep -q "printer-darkness-configured $new\$" "$state.new" "  ... while it saved $new aside"
  check grep -q "printer-darkness-configured $old\$" "$state" "  ... the state file still has $old"
  app_start_server
  check has_printer lp "  ... after a restart the printer is there"
  check [ "$(darkness)" = "$old" ] "  ... with the setting of the last complete save ($(darkness), $old expected)"
}
previous=70
for fn in fsync link rename; do
  kill_during_save $fn $previous $((previous - 1))
  # A complete save of the value before the next round.
  set_darkness $((previous - 2))
  app_poll saved $((previous - 2)) || app_die "the state was not saved after the kill at $fn"
  previous=$((previous - 2))
done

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
