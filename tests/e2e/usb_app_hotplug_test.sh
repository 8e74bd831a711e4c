#!/bin/bash
# A USB printer plugged into the running printer application, as a user
# meets it: nobody types a command. The server (as the service's user, with
# group lp, under the emulated USB printer of tests/usb/usb_printer.py)
# leaves a printer of another make alone, sets ours up with the family's
# driver as soon as it is plugged in, announces it over DNS-SD (an avahi
# daemon of the test's own, tests/e2e/dnssd_lib.sh) and prints a PWG job on
# it whose pages the printer decodes; unplugged and plugged in again, twice,
# it is still that one printer, and prints.
#
# Usage: usb_app_hotplug_test.sh APP STANDIN   (R2J_DEVICE_ID or R2J_DEVICE_ID_FILE set)
# Needs root; exits 77 when umockdev or avahi cannot run here.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 APP STANDIN" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
source "$here/dnssd_lib.sh"
dnssd_require
source "$here/usb_lib.sh"
usb_require
dnssd_enter "$0" "$@"
source "$here/app_lib.sh"
usb_app_init "$1" "$2"
source "$here/check.sh"
dnssd_start "$APP_DIR" || app_die "the test's avahi daemon did not start"
usb_app_start
looked_at_ours() { [ "$(grep -c "USB printer usb://ZEBU/[^ ]* has a printer already" "$APP_LOG")" -ge "$1" ]; }

# --- A printer of another make is left alone. ---
usb_command plug-as "MFG:ACME;MDL:Laser 1000;CMD:PCL,PJL;" || app_die "the other printer did not appear"
app_wait_line "$APP_LOG" "USB printer usb://ACME/[^ ]* is not one of this application's"
usb_app_printers
check [ -z "$USB_PRINTERS" ] "a printer of another make is not set up"
usb_command unplug || app_die "the other printer did not go"

# --- A wedged printer (it answers no request): the look at it waits out
# each request's time-out (5 s), and the server takes connections meanwhile. ---
answers() { [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "http://localhost:$APP_PORT/")" = 200 ]; }
waiting_on_it() { [ "$(grep -c 'left unanswered' "$USB_LOG")" -gt "$(grep -c 'cancelled by the host' "$USB_LOG")" ]; }
usb_command wedge && usb_command plug || app_die "the wedged printer did not appear"
app_wait_line "$USB_LOG" "control request left unanswered"
late=0 meanwhile=0 tries=0
while [ $meanwhile -lt 3 ] && [ $tries -lt 20 ]; do
  tries=$((tries + 1))
  waiting_on_it && before=1 || before=0
  if answers; then
    [ $before -eq 1 ] && waiting_on_it && meanwhile=$((meanwhile + 1))
  else
    late=$((late + 1))
  fi
  sleep 0.3
done
check [ $late -eq 0 ] "the server answers while it looks at a wedged printer ($late of $tries requests not answered within 2 s)"
check [ $meanwhile -ge 3 ] "requests were answered while one to the wedged printer waited ($meanwhile)"
usb_command unplug && usb_command resume || app_die "the wedged printer did not go"

# --- Ours: set up with no command. ---
usb_command plug || app_die "the printer did not appear"
app_poll usb_app_has_printer || app_die "the server did not set up the plugged-in printer"
name=$(head -n 1 <<<"$USB_PRINTERS")
echo "set up: $name"
check [ "$(wc -l <<<"$USB_PRINTERS")" -eq 1 ] "one printer is set up for it ($name)"
printer=${name// /_}
attrs=$(app_ipp "$printer" Get-Printer-Attributes \
  "ATTR keyword requested-attributes printer-make-and-model,printer-device-id" \
  "DISPLAY printer-make-and-model DISPLAY printer-device-id")
echo "$attrs"
check grep -q "ZEBU LP5200 Series" <<<"$attrs" "with the family's driver"
check grep -qF "$R2J_DEVICE_ID" <<<"$attrs" "with the device ID the printer says"

# --- Announced: what an IPP Everywhere client finds. ---
announced() {
  ippfind -T 3 _ipp._tcp --literal-name "$name" --txt-pdl 'image/pwg-raster' --txt-ty 'ZEBU LP5200' \
    --print-name 2>/dev/null | grep -qxF "$name"
}
announced_soon() {
  local try
  for try in $(seq 20); do announced && return 0; done  # up to a minute: each look takes three seconds
  return 1
}
check announced_soon "it is announced over DNS-SD (_ipp._tcp, \"$name\")"

# --- It prints. ---
python3 "$APP_LIB_DIR/make-pwg.py" "$APP_DIR/two.pwg" --pages 2 || app_die "cannot make the raster"
jobs_printed=0
print_and_decode() {
  app_print "$printer" "$APP_DIR/two.pwg" image/pwg-raster
  app_wait_job "$printer" "$APP_JOB"
  jobs_printed=$((jobs_printed + 1))
  check [ "$APP_STATE" = completed ] "$1: the PWG job completes (state $APP_STATE)"
  app_poll sh -c "[ \$(grep -c 'end EndOfJob pages=2\$' '$slog') -ge $jobs_printed ]" ||
    app_die "the printer did not receive the job whole: $(cat "$slog")"
  check [ "$(grep -Ec "^job [0-9]+ page [12] media=.* black=[1-9]" "$slog")" -eq $((2 * jobs_printed)) ] \
    "$1: the printer decodes both pages, with ink"
}
print_and_decode "plugged in"

# --- Unplugged and plugged in again: the same printer, not a second. ---
for cycle in 1 2; do
  usb_command unplug || app_die "the printer did not go"
  usb_command plug || app_die "the printer did not come back"
  app_poll looked_at_ours "$cycle" || app_die "the server did not look at the printer plugged in again"
  usb_app_printers
  check [ "$USB_PRINTERS" = "$name" ] "plugged in again ($cycle): still the one printer"
done
print_and_decode "plugged in again"

echo "--- printer-standin ---"
cat "$slog"
if [ $failures -ne 0 ]; then
  echo "--- app.log (USB lines) ---"
  grep -i "usb" "$APP_LOG" | tail -n 40
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
