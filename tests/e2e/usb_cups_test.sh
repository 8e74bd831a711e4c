#!/bin/bash
# A USB printer through CUPS: a private cupsd whose backends see the
# emulated USB printer (tests/usb/usb_printer.py under umockdev) finds it
# with its device ID, picks this driver for it and prints the sample
# through CUPS' usb backend; a job sent while the printer is unplugged waits
# for it and prints whole once it is back.
#
# Usage: usb_cups_test.sh FILTER STANDIN DRV SAMPLE   (R2J_DEVICE_ID set)
#   DRV     the configured raster2jbig.drv (its .po files beside it)
#   SAMPLE  tests/e2e/sample.pdf
# Needs root; exits 77 when umockdev cannot run here.
set -uo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the USB CUPS test needs root (private cupsd, mount namespace)"
  exit 77
fi
[ $# -eq 4 ] || { echo "usage: $0 FILTER STANDIN DRV SAMPLE" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/usb_lib.sh"
e2e_enter_namespace "$0" "$@"

FILTER=$(realpath "$1")
STANDIN=$(realpath "$2")
DRV=$(realpath "$3")
SAMPLE=$(realpath "$4")

USB_DIR=""
cleanup() {
  e2e_cleanup
  usb_stop
  [ -n "$USB_DIR" ] && [ -z "${E2E_KEEP:-}" ] && rm -rf "$USB_DIR"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
e2e_install_packages "${E2E_CUPS_PACKAGES[@]}" umockdev gir1.2-umockdev-1.0 python3-gi
usb_require
source "$here/check.sh"

USB_DIR=$(mktemp -d /tmp/r2j-usb.XXXXXX)
usb_start_printer "$USB_DIR" "$STANDIN" --out "$USB_DIR" || e2e_die "the USB printer did not start"
slog=$USB_STANDIN_LOG

# CUPS' own usb backend, run under the emulation. (cupsd gives no LD_PRELOAD
# of a SetEnv or PassEnv line to its backends, and cups-deviced, which runs
# them for lpinfo, gets neither; so the preload is set here.)
cat >"$USB_DIR/usb" <<EOF
#!/bin/sh
LD_PRELOAD=$USB_PRELOAD UMOCKDEV_DIR=$USB_UMOCKDEV_DIR exec /usr/lib/cups/backend/usb "\$@"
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
# Not checked yet: an unplug in the middle of a transfer. Run by hand
# (the backend alone, under the emulation, slowed down) CUPS' usb backend
# ends such a job with "ERROR: Unable to send data to printer." and status
# 1; in this test the emulation loses the backend's connection to it
# (umockdev: "Destroying IoctlClient with open stream!") and the backend
# waits for an answer that never comes.
usb_command unplug || e2e_die "the printer was not unplugged"

# --- Unplugged while idle: a job waits for the printer, and prints whole
# once it is back. ---
e2e_print usb "$SAMPLE"
waiting=$E2E_JOB
e2e_poll grep -q "\[Job $waiting\] Waiting for printer to become available" "$E2E_DIR/log/error_log" ||
  e2e_die "job $waiting did not wait for the printer"
check [ "$(e2e_job_state "$waiting" usb)" = processing ] "job $waiting waits, still processing, while the printer is away"
usb_command plug || e2e_die "the printer did not come back"
e2e_wait_job "$waiting" usb
check [ "$E2E_STATE" = completed ] "the job printed once the printer came back (state $E2E_STATE)"
e2e_wait_line "$slog" "^job [0-9]+ end EndOfJob pages=2$"
check [ "$(grep -c "end EndOfJob pages=2$" "$slog")" -eq 2 ] "the printer received it whole"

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
