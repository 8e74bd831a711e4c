# The emulated USB printer (tests/usb/usb_printer.py) for the end-to-end
# tests: a printer-standin behind a printer-class USB device under umockdev.
# Sourced after lib.sh or app_lib.sh.
#
#   usb_require                 exits 77 when umockdev cannot run here
#   usb_start_printer DIR STANDIN [--unplugged] [STANDIN-ARG...]
#                               starts printer-standin and the emulation; sets
#                               USB_PRELOAD and USB_UMOCKDEV_DIR (the variables
#                               a program needs to see the printer), USB_LOG
#                               (the emulation's lines) and USB_STANDIN_LOG
#   usb_command WORDS           plug, plug-as DEVICE-ID, unplug, stall, wedge, resume, slow MS
#   usb_run CMD...              runs CMD under the emulation
#   usb_stop                    ends both
#   usb_app_init APP STANDIN    app_init, with the emulation stopped on every way out
#   usb_app_start               (after usb_app_init) the printer, unplugged, and
#                               the application's server under the emulation,
#                               as the service's user with its group lp; sets
#                               slog (the stand-in's lines) and app_usb, which
#                               runs a sub-command there (60 s at most)
#   usb_app_printers            (after usb_app_start) the server's printers, one
#                               a line, in USB_PRINTERS; a sub-command that fails
#                               (the server stopped answering) fails the test,
#                               rather than read as "no printer"
#   usb_app_has_printer         whether the server has a printer (the same)
# The device ID is R2J_DEVICE_ID, or read from R2J_DEVICE_ID_FILE (the
# build's device-id.txt, written from the project's one value);
# USB_EMU_ARGS, further options of the emulation (e.g. --idle-in MS).

USB_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$USB_LIB_DIR/standin_lib.sh"
USB_EMULATOR=$USB_LIB_DIR/../usb/usb_printer.py
USB_PIDS=()

usb_require() {
  local why=""
  [ -z "${R2J_DEVICE_ID:-}" ] && [ -f "${R2J_DEVICE_ID_FILE:-}" ] && R2J_DEVICE_ID=$(cat "$R2J_DEVICE_ID_FILE")
  [ -n "${R2J_DEVICE_ID:-}" ] || { echo "usage: set R2J_DEVICE_ID or R2J_DEVICE_ID_FILE" >&2; exit 2; }
  command -v umockdev-wrapper >/dev/null || why="umockdev-wrapper is missing (package umockdev)"
  [ -z "$why" ] && ! /usr/bin/python3 -c 'import gi; gi.require_version("UMockdev", "1.0")' 2>/dev/null &&
    why="umockdev's Python bindings are missing (python3-gi, gir1.2-umockdev-1.0)"
  if [ -z "$why" ] && ! umockdev-wrapper /usr/bin/python3 -c '
import gi; gi.require_version("UMockdev", "1.0"); from gi.repository import UMockdev
t = UMockdev.Testbed.new(); t.add_from_string("P: /devices/probe\nE: SUBSYSTEM=usb\n\n")' >/dev/null 2>&1; then
    why="a umockdev test bed cannot be made here"
  fi
  if [ -n "$why" ]; then
    echo "SKIP: the USB printer emulation cannot start: $why"
    exit 77
  fi
}

# The family's strings as the device ID names them.
usb_id_field() { tr ';' '\n' <<<"$R2J_DEVICE_ID" | sed -n "s/^$1://p"; }

usb_start_printer() {
  local dir=$1 standin=$2 plug=()
  shift 2
  if [ "${1:-}" = --unplugged ]; then plug=(--unplugged); shift; fi
  USB_LOG=$dir/usb-printer.log
  USB_STANDIN_LOG=$dir/usb-standin.log
  standin_listen "$standin" "$USB_STANDIN_LOG" 0 "$@" || return 1
  USB_PIDS+=("$STANDIN_PID")
  local n port=$STANDIN_PORT
  USB_CONTROL=$dir/usb-control
  rm -f "$USB_CONTROL" "$dir/usb-env"
  mkfifo "$USB_CONTROL"
  ${USB_EMU_ENV:-} umockdev-wrapper /usr/bin/python3 "$USB_EMULATOR" --device-id "$R2J_DEVICE_ID" \
    --manufacturer "$(usb_id_field MFG)" --product "$(usb_id_field MDL)" \
    --standin-port "$port" --control "$USB_CONTROL" --env "$dir/usb-env" "${plug[@]}" ${USB_EMU_ARGS:-} >"$USB_LOG" 2>&1 &
  USB_PIDS+=($!)
  n=150
  while [ $n -gt 0 ] && [ ! -s "$dir/usb-env" ]; do sleep 0.1; n=$((n - 1)); done
  [ -s "$dir/usb-env" ] || { echo "the USB emulation did not start: $(cat "$USB_LOG")" >&2; return 1; }
  USB_PRELOAD=$(sed -n 's/^export LD_PRELOAD=//p' "$dir/usb-env")
  USB_UMOCKDEV_DIR=$(sed -n 's/^export UMOCKDEV_DIR=//p' "$dir/usb-env")
  # Programs of other users under the preload make their uevent sockets there.
  chmod 1777 "$USB_UMOCKDEV_DIR"
}

# Sends a command and waits (bounded) for the line that says it was done.
usb_command() {
  local before
  before=$(wc -l <"$USB_LOG")
  echo "$*" >"$USB_CONTROL"
  local n=100
  while [ $n -gt 0 ]; do
    [ "$(wc -l <"$USB_LOG")" -gt "$before" ] && return 0
    sleep 0.1
    n=$((n - 1))
  done
  echo "the USB emulation did not take '$*'" >&2
  return 1
}

# A sanitizer build's AddressSanitizer wants to be the first library loaded;
# under the emulation the preload comes first, which is harmless here.
USB_ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
usb_run() { env LD_PRELOAD="$USB_PRELOAD" UMOCKDEV_DIR="$USB_UMOCKDEV_DIR" ASAN_OPTIONS="$USB_ASAN_OPTIONS" "$@"; }

usb_stop() {
  local pid
  for pid in "${USB_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${USB_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  USB_PIDS=()
}

usb_app_init() {
  app_init "$1" "$2"
  trap 'usb_stop; app_cleanup' EXIT
}

usb_app_start() {
  # The service's user has the group lp, which udev gives printers' nodes.
  APP_AS=(setpriv --reuid=nobody --regid=nogroup --groups lp)
  usb_start_printer "$APP_DIR" "$APP_STANDIN" --unplugged --out "$APP_DIR/out" || app_die "the USB printer did not start"
  slog=$USB_STANDIN_LOG
  APP_ENV=(LD_PRELOAD="$USB_PRELOAD" UMOCKDEV_DIR="$USB_UMOCKDEV_DIR" ASAN_OPTIONS="$USB_ASAN_OPTIONS")
  app_start_server
}
app_usb() { timeout 60 "${APP_AS[@]}" env HOME="$APP_DIR/home" TMPDIR="$APP_DIR/tmp" "${APP_ENV[@]}" "$APP_BIN" "$@"; }

usb_app_printers() {
  local rc
  USB_PRINTERS=$(app_usb printers 2>"$APP_DIR/printers.err")
  rc=$?
  [ $rc -eq 0 ] || app_die "\"printers\" failed (exit $rc$([ $rc -eq 124 ] && echo ": the server stopped answering")): $(cat "$APP_DIR/printers.err")"
}
usb_app_has_printer() { usb_app_printers && [ -n "$USB_PRINTERS" ]; }
