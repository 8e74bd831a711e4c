#!/bin/bash
# A USB printer through the printer application: zebu-printer-app, as the
# service's user with the group lp the service has, runs under the emulated
# USB printer (tests/usb/usb_printer.py under umockdev). A printer that
# appears while the server runs is listed by "devices", set up by the server
# itself with no command (its auto-add callback's match of the device ID to
# the driver; "autoadd" then finds nothing more to add), prints PWG raster
# and PDF, and answers the application's queries over the bulk IN endpoint.
# Unplugged in the middle of a job, it ends that job aborted with the
# reason while the server keeps answering; plugged back in, it prints the
# next job whole.
#
# Usage: usb_app_test.sh APP STANDIN SAMPLE   (R2J_DEVICE_ID set)
# Needs root; exits 77 when umockdev cannot run here.
set -uo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the USB application test needs root (the service's user and group)"
  exit 77
fi
[ $# -eq 3 ] || { echo "usage: $0 APP STANDIN SAMPLE" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
source "$here/app_lib.sh"
source "$here/usb_lib.sh"
usb_require
command -v gs >/dev/null || { echo "SKIP: gs (ghostscript) is not installed"; exit 77; }
usb_app_init "$1" "$2"
SAMPLE=$(realpath "$3")
source "$here/check.sh"
lacks() { ! grep -q "$@"; }
usb_app_start

# --- It appears: listed, and set up by the server with no command. ---
before=$(app_usb devices 2>&1)
check lacks "^usb://" <<<"$before" "no USB printer is listed before it is plugged in"
usb_app_printers
check [ -z "$USB_PRINTERS" ] "no printer before it is plugged in"
usb_command plug || app_die "the printer did not appear"
devices=$(app_usb devices 2>&1)
echo "$devices"
uri=$(grep -m 1 "^usb://" <<<"$devices")
check [ -n "$uri" ] "devices lists the USB printer (${uri:-none})"
check grep -qxF "    $R2J_DEVICE_ID" <<<"$devices" "devices gives its device ID"
app_poll usb_app_has_printer || app_die "the server did not set up the plugged-in printer: $(grep -i usb "$APP_LOG" | tail -n 5)"
app_usb autoadd || app_die "autoadd failed"
usb_app_printers
printers=$USB_PRINTERS
echo "$printers"
name=$(head -n 1 <<<"$printers")
check [ -n "$name" ] "the server set up the plugged-in printer (${name:-none})"
check [ "$(wc -l <<<"$printers")" -eq 1 ] "autoadd after it adds no second printer"
printer=$(sed 's/ /_/g' <<<"$name")
# The server's auto-add callback matched the device ID to the family's
# driver, or there would be no printer.
attrs=$(app_ipp "$printer" Get-Printer-Attributes "ATTR keyword requested-attributes printer-make-and-model,printer-device-id" \
  "DISPLAY printer-make-and-model DISPLAY printer-device-id")
echo "$attrs"
check grep -q "ZEBU LP5200 Series" <<<"$attrs" "the auto-add callback chose the family's driver"
check grep -qF "$R2J_DEVICE_ID" <<<"$attrs" "the printer keeps the device's ID"

# --- PWG raster and PDF over USB. ---
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -dcupsColorSpace=18 -dcupsBitsPerColor=8 -r600 \
  -sPAPERSIZE=a4 -dFIXEDMEDIA -dPDFFitPage -sOutputFile="$APP_DIR/sample.pwg" "$SAMPLE" 2>/dev/null ||
  app_die "gs pwgraster failed"
n=0
for doc in "$APP_DIR/sample.pwg image/pwg-raster" "$SAMPLE application/pdf"; do
  read -r file format <<<"$doc"
  app_print "$printer" "$file" "$format"
  app_wait_job "$printer" "$APP_JOB"
  n=$((n + 1))
  check [ "$APP_STATE" = completed ] "$format printed over USB (state $APP_STATE)"
  app_poll sh -c "[ \$(grep -c 'end EndOfJob pages=2\$' '$slog') -ge $n ]" ||
    app_die "the printer did not receive $format whole: $(cat "$slog")"
  check [ "$(grep -c "end EndOfJob pages=2$" "$slog")" -eq $n ] "$format: the printer received 2 whole pages"
done
check [ "$(grep -Ec "^job [0-9]+ page [12] media=na_a4_210x297mm .* black=[1-9]" "$slog")" -eq 4 ] \
  "every page decodes with ink on it"
grep -E "^job [0-9]+ query" "$slog" | tail -n 3
check grep -Eq "^job [0-9]+ query Status\? answer=" "$slog" "the application asked the printer Status? over USB"

# --- Unplugged in the middle of a job: the job ends aborted with its
# reason, the server answers meanwhile, and once the printer is back the
# next job prints whole. ---
usb_command slow 200 || app_die "the printer did not slow down"
marks=$(grep -c "" "$slog")
app_print "$printer" "$SAMPLE" application/pdf
cut=$APP_JOB
app_poll sh -c "tail -n +$((marks + 1)) '$slog' | grep -q ' page 1 '" || app_die "job $cut did not start printing"
usb_command unplug || app_die "the printer was not unplugged"
# (app_ipp expects successful-ok: ipptool fails on any other status.)
answer=$(app_ipp "$printer" Get-Printer-Attributes "ATTR keyword requested-attributes printer-state" "DISPLAY printer-state")
answered=$?
echo "$answer"
check [ $answered -eq 0 ] "the server answers while the printer is away (Get-Printer-Attributes: successful-ok)"
app_wait_job "$printer" "$cut"
check [ "$APP_STATE" = aborted ] "the cut job was aborted (state $APP_STATE)"
reasons=$(app_ipp "$printer" Get-Job-Attributes "ATTR integer job-id $cut ATTR keyword requested-attributes job-state-reasons,job-state-message" \
  "DISPLAY job-state-reasons DISPLAY job-state-message")
echo "$reasons"
check grep -Eq "^aborted-by-system +The printer went away \(the connection to usb://.* broke\)" <<<"$reasons" \
  "the job says why it ended (aborted-by-system, the printer went away)"
check grep -q "Unable to write .* to USB port: No such device" "$APP_LOG" "the log names the lost USB device"

usb_command slow 0 || app_die "the printer did not speed up"
usb_command plug || app_die "the printer did not come back"
marks=$(grep -c "" "$slog")
app_print "$printer" "$SAMPLE" application/pdf
app_wait_job "$printer" "$APP_JOB"
check [ "$APP_STATE" = completed ] "the next job printed once the printer was back (state $APP_STATE)"
app_poll sh -c "tail -n +$((marks + 1)) '$slog' | grep -q 'end EndOfJob pages=2\$'" ||
  app_die "the printer did not receive the next job whole: $(cat "$slog")"
back=$(tail -n +$((marks + 1)) "$slog")
check [ "$(grep -Ec "^job [0-9]+ page [12] media=na_a4_210x297mm .* black=[1-9]" <<<"$back")" -eq 2 ] \
  "after the replug the printer received the next job's 2 pages whole, with ink on them"

echo "--- printer-standin ---"
cat "$slog"
if [ $failures -ne 0 ]; then
  echo "--- app.log (last 40 lines) ---"
  tail -40 "$APP_LOG"
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
