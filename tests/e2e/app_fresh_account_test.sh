#!/bin/bash
# The README's command line for an ordinary user, run as written (only its
# port changed) on a brand-new account, whose home holds no ~/.cache and no
# ~/.config: the server makes them (0700), prints a PDF, and ends within a
# few seconds of `zebu-printer-app shutdown` and of SIGTERM. PAPPL's main
# loop used to take up to 30 s to notice a shutdown. The README's preview
# printer (a file:// directory) is added as written and receives a job that
# printer-standin decodes.
#
# Usage: app_fresh_account_test.sh APP STANDIN README SAMPLE-PDF
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
readme=$3
sample=$(realpath "$4")
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) is not installed"; exit 77; }

# The README's server line, continuation lines joined, without its '&'.
readme_line=$(sed -n '/^    zebu-printer-app server /,/[^\\]$/p' "$readme" | sed 's/\\$//' | tr '\n' ' ' | sed 's/&[[:space:]]*$//')
read -ra words <<<"$readme_line"
[ "${words[0]:-}" = zebu-printer-app ] && [ "${words[1]:-}" = server ] ||
  app_die "no 'zebu-printer-app server' line in $readme"
echo "README: $readme_line"

home=$APP_DIR/home  # made empty by app_init: a new account
pages=$(pdfinfo "$sample" 2>/dev/null | awk '/^Pages:/ { print $2 }')
app_start_standin printer --out "$APP_DIR/out"
# Starts the README's line as the account's user, on a free port.
start_readme_server() {
  local w cmd=("$APP_BIN")
  for try in 1 2 3 4 5; do
    APP_PORT=$((20000 + RANDOM % 30000))
    app_port_free "$APP_PORT" && break
  done
  for w in "${words[@]:1}"; do
    w=${w//\$HOME/$home}
    cmd+=("${w/server-port=8631/server-port=$APP_PORT}")
  done
  "${APP_AS[@]}" env HOME="$home" TMPDIR="$APP_DIR/tmp" "${cmd[@]}" >>"$APP_DIR/app.out" 2>&1 &
  APP_PID=$!
  app_wait_up || app_die "the README's server did not start: $(tail -5 "$APP_DIR/app.out")"
}

# Ends the server with "shutdown" or "SIGTERM"; it must be gone within a
# bound (not a measurement: PAPPL's idle poll() alone lasts 30 s).
stop_server() {
  case $1 in
    shutdown) app_run shutdown >/dev/null ;;
    SIGTERM) kill -TERM "$APP_PID" ;;
  esac
  APP_WAIT=10 app_poll sh -c "! kill -0 $APP_PID 2>/dev/null"
  check [ $? -eq 0 ] "$2: the server is gone within 10 s of $1"
  app_stop_server
}

# The README's lines before the server's, as the account's user.
readme_words() { # the README's code line that starts with $1, $HOME filled in
  local line
  line=$(grep -m1 "^    $1" "$readme") || return 1
  read -ra words_out <<<"${line//\$HOME/$home}"
}
readme_words "mkdir -p " && "${APP_AS[@]}" "${words_out[@]}"
check [ $? -eq 0 ] "the README's mkdir line runs: ${words_out[*]}"

# The new account: prints, keeps its files in folders it makes.
start_readme_server
for d in .cache .cache/zebu-spool .config; do
  check [ "$(stat -c %a "$home/$d" 2>/dev/null)" = 700 ] "~/$d was made, 0700 ($(stat -c %a "$home/$d" 2>&1))"
done
check [ -s "$home/zebu.log" ] "the log goes to ~/zebu.log"
app_add_printer lp5200 "socket://127.0.0.1:$STANDIN_PORT"
app_run submit -d lp5200 "$sample" >/dev/null || app_die "submit failed"
app_poll grep -qs "^job 1 end " "$APP_DIR/printer.log"
check grep -qx "job 1 end EndOfJob pages=$pages" "$APP_DIR/printer.log" "the sample printed"
check [ -s "$home/.config/zebu-printer-app.state" ] "the state is kept in ~/.config"

# The README's preview printer, in the directory its mkdir line made.
readme_words "zebu-printer-app add -d preview " || app_die "no preview printer line in $readme"
app_run "${words_out[@]:1}" >"$APP_DIR/add-preview.out" 2>&1
check [ $? -eq 0 ] "the README's preview printer is added: ${words_out[*]} ($(cat "$APP_DIR/add-preview.out"))"
preview_dir=""
for i in "${!words_out[@]}"; do [ "${words_out[$i]}" = -v ] && preview_dir=${words_out[$((i + 1))]#file://}; done
preview_job=$(app_run submit -d preview "$sample" | grep -o '[0-9][0-9]*' | tail -1)
prn_done() { prn=$(ls "$preview_dir"/*.prn 2>/dev/null | head -1) && [ -n "$prn" ] && app_job_done preview "$preview_job"; }
APP_WAIT=60 app_poll prn_done
check [ -s "${prn:-}" ] "the job lands in the preview directory: ${prn:-nothing}"
"$APP_STANDIN" "${prn:-/dev/null}" >"$APP_DIR/preview.log" 2>&1
check grep -qx "job 1 end EndOfJob pages=$pages" "$APP_DIR/preview.log" "printer-standin decodes its $pages pages"
stop_server shutdown "after printing"

# Started again with its printer, and stopped while idle, both ways.
for stop in shutdown SIGTERM; do
  start_readme_server
  check grep -qx lp5200 <(app_run printers) "restarted ($stop): the printer is back"
  stop_server "$stop" idle
done

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
