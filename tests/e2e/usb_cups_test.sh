#!/bin/bash
# A USB printer through CUPS: a private cupsd whose backends see the
# emulated USB printer (tests/usb/usb_printer.py under umockdev) finds it
# with its device ID, picks this driver for it and prints the sample
# through CUPS' usb backend; a printer unplugged in the middle of a job
# ends that job as the backend ends it on a disconnect, and takes the next;
# a job sent while the printer is unplugged waits for it and prints whole
# once it is back.
#
# Usage: usb_cups_test.sh FILTER STANDIN DRV SAMPLE   (R2J_DEVICE_ID set)
#   DRV     the configured raster2jbig.drv (its .po files beside it)
#   SAMPLE  tests/e2e/sample.pdf
# Needs root; exits 77 when umockdev cannot run here.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/usb_lib.sh"
USB_DIR=""
e2e_also_cleanup() {
  usb_stop
  [ -n "$USB_DIR" ] && [ -z "${E2E_KEEP:-}" ] && rm -rf "$USB_DIR"
}
e2e_begin "FILTER STANDIN DRV SAMPLE" 4 "$@"
FILTER=$(realpath "$1")
STANDIN=$(realpath "$2")
DRV=$(realpath "$3")
SAMPLE=$(realpath "$4")
e2e_install_packages umockdev gir1.2-umockdev-1.0 python3-gi
usb_require
source "$here/check.sh"
not() { ! "$@"; }

USB_DIR=$(mktemp -d /tmp/r2j-usb.XXXXXX)
# CUPS' usb backend gives its back-channel reader 8 s to return once the
# job is sent, then releases the interface and calls libusb_exit without
# waiting for that reader: a read still waiting for the printer (60 s long)
# is ended by the release (the kernel flushes the interface's transfers),
# and the reader must leave libusb before libusb_exit tears it down, or the
# backend dies on libusb's mutex assertion ("Backend returned status -6
# (crashed)"). The emulation once kept the read through the release, so the
# reader was still inside libusb at every libusb_exit, and one run in six
# crashed on a loaded machine. This printer, as many do, answers a read
# with nothing to say empty after half a second, so the reader is done
# before the release; the last job below is read as a printer that waits.
USB_EMU_ARGS="--idle-in 500"
usb_start_printer "$USB_DIR" "$STANDIN" --out "$USB_DIR" || e2e_die "the USB printer did not start"
slog=$USB_STANDIN_LOG

# CUPS' own usb backend, run under the emulation. (cupsd gives no LD_PRELOAD
# of a SetEnv or PassEnv line to its backends, and cups-deviced, which runs
# them for lpinfo, gets neither; so the preload is set here.)
# libusb's warnings go to the job's log (LIBUSB_DEBUG=2).
cat >"$USB_DIR/usb" <<EOF
#!/bin/sh
LIBUSB_DEBUG=2 LD_PRELOAD=$USB_PRELOAD UMOCKDEV_DIR=$USB_UMOCKDEV_DIR exec /usr/lib/cups/backend/usb "\$@"
EOF
E2E_BACKENDS=$USB_DIR/usb
E2E_DRIVERS="$DRV $(ls "$(dirname "$DRV")"/*.po 2>/dev/null | tr '\n' ' ')"
e2e_start_cupsd "$FILTER"

# --- Found: a usb:// URI with the device ID, and this driver offered first. ---
devices=$(lpinfo -l --include-schemes usb -v 2>&1)
echo "$devices"
uri=$(sed -n 's/^Device: uri = \(usb:.*\)$/\1/p' <<<"$devices" | head -n 1)
check [ -n "$uri" ] "lpinfo -v lists a usb:// device (${uri:-none})"
check grep -qxF "        device-id = $R2J_DEVICE_ID" <<<"$devices" "lpinfo -v gives the printer's device ID"
check grep -qxF "        make-and-model = $(usb_id_field MFG) $(usb_id_field MDL)" <<<"$devices" \
  "lpinfo -v names the printer by its make and model"
models=$(lpinfo --device-id "$R2J_DEVICE_ID" -m 2>&1)  # lpinfo acts on -m at once: the ID first
echo "$models" | head -n 5
first=$(head -n 1 <<<"$models" | cut -d' ' -f1)
check [ "$first" = drv:///raster2jbig.drv/r2jbig.ppd ] "lpinfo -m --device-id offers this driver first (${first:-nothing})"

# --- A queue on it prints the sample. ---
lpadmin -p usb -E -v "$uri" -m "$first" -o printer-error-policy=abort-job || e2e_die "lpadmin failed"
e2e_print usb "$SAMPLE"
e2e_wait_job "$E2E_JOB" usb
check [ "$E2E_STATE" = completed ] "the sample printed over USB (state $E2E_STATE)"
e2e_wait_line "$slog" "^job 1 end "
check grep -qx "job 1 end EndOfJob pages=2" "$slog" "the printer received the sample's 2 pages, whole"
for p in 1 2; do
  check grep -Eq "^job 1 page $p media=na_a4_210x297mm width=[0-9]+ height=[0-9]+ .* black=[1-9][0-9]* " "$slog" \
    "page $p decodes with ink on it"
done

# --- Unplugged in the middle of a transfer: the backend ends the job as it
# does on a real disconnect (its write fails with "no device": "Unable to
# send data to printer.", status 1, no retry), the queue's error policy
# aborts the job, and once the printer is back the next job prints whole. ---
usb_command slow 200 || e2e_die "the printer did not slow down"
marks=$(grep -c "" "$slog")
e2e_print usb "$SAMPLE"
cut=$E2E_JOB
e2e_poll sh -c "tail -n +$((marks + 1)) '$slog' | grep -q ' page 1 '" || e2e_die "job $cut did not start printing"
usb_command unplug || e2e_die "the printer was not unplugged"
e2e_wait_job "$cut" usb
check [ "$E2E_STATE" = aborted ] "the job cut by the unplug was aborted (state $E2E_STATE)"
elog=$E2E_DIR/log/error_log
grep -E "\[Job $cut\] (Unable to send|libusb write|Backend returned)" "$elog"
check grep -q "\[Job $cut\] Unable to send data to printer\.$" "$elog" "the backend said why (\"Unable to send data to printer.\")"
check grep -q "\[Job $cut\] libusb write operation returned fffffffc\.$" "$elog" \
  "its write failed as on a disconnect (LIBUSB_ERROR_NO_DEVICE)"
check grep -q "\[Job $cut\] Backend returned status 1 (failed)" "$elog" "the backend ended with status 1 (failed)"
usb_command slow 0 || e2e_die "the printer did not speed up"
usb_command plug || e2e_die "the printer did not come back"
marks=$(grep -c "" "$slog")
e2e_print usb "$SAMPLE"
e2e_wait_job "$E2E_JOB" usb
check [ "$E2E_STATE" = completed ] "the next job printed once the printer was back (state $E2E_STATE)"
e2e_poll sh -c "tail -n +$((marks + 1)) '$slog' | grep -q 'end EndOfJob pages=2\$'" ||
  e2e_die "the printer did not receive the next job whole: $(cat "$slog")"
back=$(tail -n +$((marks + 1)) "$slog")
check [ "$(grep -Ec "^job [0-9]+ page [12] media=na_a4_210x297mm .* black=[1-9]" <<<"$back")" -eq 2 ] \
  "after the replug the printer received the next job's 2 pages whole, with ink on them"

usb_command unplug || e2e_die "the printer was not unplugged"

# --- Unplugged while idle: a job waits for the printer, and prints whole
# once it is back; this printer's reads wait for an answer, so the job
# ends with the backend's read in flight, which its release of the
# interface ends. ---
usb_command idle-in 0 || e2e_die "the printer did not change"
e2e_print usb "$SAMPLE"
waiting=$E2E_JOB
e2e_poll grep -q "\[Job $waiting\] Waiting for printer to become available" "$E2E_DIR/log/error_log" ||
  e2e_die "job $waiting did not wait for the printer"
check [ "$(e2e_job_state "$waiting" usb)" = processing ] "job $waiting waits, still processing, while the printer is away"
usb_command plug || e2e_die "the printer did not come back"
e2e_wait_job "$waiting" usb
check [ "$E2E_STATE" = completed ] "the job printed once the printer came back (state $E2E_STATE)"
e2e_wait_line "$slog" "^job [0-9]+ end EndOfJob pages=2$"
check [ "$(grep -c "end EndOfJob pages=2$" "$slog")" -eq 3 ] "the printer received it whole"
check grep -q "\[Job $waiting\] Read thread still active" "$elog" "  ... its backend's read still waited when the job was sent"
check not grep -q "\[Job $waiting\] libusb: error \[do_close\] Device handle closed while transfer" "$elog" \
  "  ... and no transfer was left in flight when the backend closed the printer"

echo "--- printer-standin ---"
cat "$slog"
echo "--- emulated printer ---"
cat "$USB_LOG"
if [ $failures -ne 0 ]; then
  e2e_show_log
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
