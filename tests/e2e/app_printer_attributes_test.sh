#!/bin/bash
# The whole Get-Printer-Attributes answer against what IPP Everywhere and
# the IPP job and printer extensions have such a printer answer (the list
# is ipp-everywhere-printer.test, written from PWG 5100.14 and 5100.13): by
# default, with requested-attributes all and media-col-database, and for PWG
# raster, on loopback (one URI: one security and one authentication); and
# a printer asked in the very second it was made (RFC 8011 has
# printer-up-time 1:MAX).
# Usage: app_printer_attributes_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
cd "$APP_DIR" || exit 1
app_start_server
mkdir -p prn && chmod 777 prn
app_add_printer lp "file://$APP_DIR/prn"
out=$(ipptool -t -T 30 "$(app_uri lp)" "$APP_LIB_DIR/ipp-everywhere-printer.test" 2>&1)
status=$?
echo "$out"
[ $status -eq 0 ] && ! grep -q '\[FAIL\]' <<<"$out" && [ "$(grep -c '\[PASS\]' <<<"$out")" = 3 ] || exit 1

# Just after a second begins, so that the request comes within it.
until [ "$(date +%N)" -lt 200000000 ]; do sleep 0.05; done
app_add_printer fresh "file://$APP_DIR/prn"
up=$(app_ipp fresh Get-Printer-Attributes "ATTR keyword requested-attributes printer-up-time" "DISPLAY printer-up-time" |
  tail -n 1 | tr -d ' ')
echo "a printer made this second: printer-up-time $up"
[ "${up:-0}" -ge 1 ]
