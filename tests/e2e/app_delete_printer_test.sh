#!/bin/bash
# A printer deleted while it prints one job and three wait, as an
# administrator meets it: with the delete sub-command a moment after the
# printer was added, and with Delete-Printer by the printer-id it reports.
# The printing job stops at once (its Ghostscript ends), and nothing of the
# printer is left: no file of its jobs in the spool, no child process, no
# descriptor more than before it was added. A server killed as soon as a
# deletion was answered (of an idle printer, of a printing one) does not
# bring the printer back.
# Usage: app_delete_printer_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
# The sub-commands' messages without the sanitizer's list of suppressions.
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0

cd "$APP_DIR" || exit 1
# Twelve pages of noise: Ghostscript renders for a while, and a printer that
# stops reading after page 1 holds the job there.
python3 "$APP_LIB_DIR/make-heavy-pdf.py" heavy.pdf 12 12 || app_die "cannot make the PDF"
app_start_server

descriptors() { ls "/proc/$APP_PID/fd" | wc -l; }
children() { ps -o pid= --ppid "$APP_PID" | wc -l; }
spool() { ls -A "$APP_DIR/spool"; }
# (A list the server did not give counts as none.)
gone() {
  local list
  list=$(app_run printers) || return 1
  ! grep -qxF "$1" <<<"$list"
}
no_children() { [ "$(children)" -eq 0 ]; }
empty_spool() { [ -z "$(spool)" ]; }
descriptors_as_before() { [ "$(descriptors)" -eq "$before" ]; }
before=$(descriptors)

# A printer with one job printing (held after its first page) and three waiting.
busy_printer() {
  local name=$1
  app_start_standin "$name" --pause-after-page 1
  app_add_printer "$name" "socket://127.0.0.1:$STANDIN_PORT"
  local i
  for i in 1 2 3 4; do app_print "$name" heavy.pdf application/pdf; done
  app_wait_line "$APP_DIR/$name.log" '^job [0-9]* paused after page 1'
  check [ "$(children)" -ge 1 ] "$name: its printing job's Ghostscript runs"
  check [ "$(ls "$APP_DIR/spool" | grep -c '\.pdf$')" -ge 3 ] "$name: the waiting jobs' documents are in the spool"
}

printer_id() {
  app_ipp "$1" Get-Printer-Attributes "ATTR keyword requested-attributes printer-id" "DISPLAY printer-id" |
    sed -n 's/^\([0-9][0-9]*\) *$/\1/p' | tail -n 1
}

delete_by_id() {
  cat >"$APP_DIR/delete.test" <<EOF
{ OPERATION Delete-Printer GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri system-uri \$uri ATTR name requesting-user-name tester ATTR integer printer-id $1
  STATUS successful-ok }
EOF
  ipptool -T 30 "ipp://localhost:$APP_PORT/ipp/system" "$APP_DIR/delete.test"
}

# What a deleted printer leaves: nothing, within a bounded wait.
left_nothing() {
  local name=$1
  app_poll gone "$name"
  check gone "$name" "$name: it is no longer listed"
  app_poll no_children
  check no_children "$name: its printing job's Ghostscript ended ($(children) left)"
  app_poll empty_spool
  check empty_spool "$name: the spool holds no file of its jobs: $(spool | tr '\n' ' ')"
  app_poll descriptors_as_before
  check descriptors_as_before "$name: the server has its $before descriptors again ($(descriptors): $(
    ls -l "/proc/$APP_PID/fd" | sed -n 's/.* -> //p' | sort | uniq -c | tr '\n' ' '))"
}

APP_WAIT=30

# --- The delete sub-command, a moment after the printer was added. ---
busy_printer first
out=$(app_run delete -d first 2>&1)
check [ $? -eq 0 ] "delete removes a printer added a moment before: $out"
left_nothing first

# --- Delete-Printer by the printer-id the printer reports. ---
busy_printer second
id=$(printer_id second)
check [ "${id:-0}" -gt 0 ] "a printer added while the server runs reports its printer-id (${id:-none})"
check delete_by_id "${id:-0}" "Delete-Printer of printer-id ${id:-0} is answered successful-ok"
left_nothing second

# --- A kill right after the answer: the printer stays deleted. ---
# (Delete-Printer from ipptool, which exits as soon as it has the answer.)
killed_after_delete() {
  local name=$1 id
  id=$(printer_id "$name")
  delete_by_id "${id:-0}" >/dev/null || app_die "cannot delete $name (printer-id ${id:-none})"
  kill -9 "$APP_PID"
  wait "$APP_PID" 2>/dev/null
  APP_PID=""
  app_start_server
  check gone "$name" "$2: after a kill right after its deletion, $name is not back"
}
app_start_standin third
app_add_printer third "socket://127.0.0.1:$STANDIN_PORT"
killed_after_delete third "an idle printer"
busy_printer fourth
killed_after_delete fourth "a printing printer"

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
