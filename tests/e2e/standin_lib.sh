# printer-standin as a network printer, started one way for every test
# that needs one (sourced by lib.sh, app_lib.sh and usb_lib.sh).
#
#   standin_listen STANDIN LOG PORT ARG...
#       runs "STANDIN --listen PORT ARG..." in the background (PORT 0: any
#       free one), its lines in LOG, and waits (bounded, 30 s) until it
#       listens; sets STANDIN_PID and STANDIN_PORT. Returns 1, with what it
#       printed on standard error, when it did not start.

standin_listen() {
  local standin=$1 log=$2 port=$3 n=300
  shift 3
  "$standin" --listen "$port" "$@" >"$log" 2>&1 &
  STANDIN_PID=$!
  STANDIN_PORT=""
  while [ $n -gt 0 ]; do
    STANDIN_PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log" 2>/dev/null)
    [ -n "$STANDIN_PORT" ] && return 0
    kill -0 "$STANDIN_PID" 2>/dev/null || break
    sleep 0.1
    n=$((n - 1))
  done
  echo "printer-standin did not start: $(cat "$log")" >&2
  return 1
}
