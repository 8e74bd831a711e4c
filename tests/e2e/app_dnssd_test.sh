#!/bin/bash
# DNS-SD, with an avahi daemon of the test's own in a private network and
# mount namespace: a printer added while the server runs is announced at
# once (_ipp._tcp with the TXT keys IPP Everywhere clients read), and a
# network printer announced as _pdl-datastream._tcp (printer-standin, with
# avahi-publish) is found by `devices`, added with the URI it lists (its
# service name escaped twice, as PAPPL writes it) from the command line and
# from the web page, and prints.
# Usage: app_dnssd_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/dnssd_lib.sh"
dnssd_require curl
dnssd_enter "$0" "$@"
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
cd "$APP_DIR" || exit 1
dnssd_start "$APP_DIR" || app_die "the test's avahi daemon did not start"

app_start_standin net --out "$APP_DIR/out"
avahi-publish -s "Bar Network Printer" _pdl-datastream._tcp "$STANDIN_PORT" "ty=ZEBU LP5200" >publish.log 2>&1 &
APP_STANDIN_PIDS+=($!)
app_start_server

# The printer as `devices` lists it, its name escaped twice.
listed() { app_run devices 2>/dev/null | grep -o 'dnssd://Bar[^ ]*_pdl-datastream._tcp[^ ]*' | head -n 1; }
uri=""
for try in $(seq 20); do uri=$(listed) && [ -n "$uri" ] && break; sleep 1; done
check [ -n "$uri" ] "devices lists the announced network printer ($uri)"
check grep -q '%5C032' <<<"$uri" "its service name is escaped twice, as PAPPL writes it"

# IPP Everywhere's keys, as a client finds them.
announced() {
  ippfind -T 3 _ipp._tcp --literal-name "$1" --txt-pdl 'image/pwg-raster' --txt-pdl 'image/urf' \
    --txt-pdl 'application/pdf' --txt Duplex --txt URF --txt rp --txt ty --txt UUID --print-name 2>/dev/null | grep -qx "$1"
}
# Up to a minute: each look takes three seconds.
announced_soon() {
  local try
  for try in $(seq 20); do announced "$1" && return 0; done
  return 1
}
print_pdf() {
  app_print "$1" "$APP_LIB_DIR/sample.pdf" application/pdf
  app_wait_job "$1" "$APP_JOB"
  check [ "$APP_STATE" = completed ] "$2: a PDF job completes"
}

# From the command line, with the URI as listed.
check app_run add -d net -v "$uri" -m zebu_lp5200 "add -v '$uri' is taken"
check announced_soon net "the printer added while the server runs is announced with pdl, Duplex, URF, rp, ty and UUID"
print_pdf net "net"
pages_more_than() { [ "$(ls out | wc -l)" -gt "$1" ]; }
check app_poll pages_more_than 0 "the network printer received its pages"
pages=$(ls out | wc -l)

# From the web page: the device as the page offers it.
base=http://localhost:$APP_PORT
curl -s -o add.html "$base/addprinter"
token=$(sed -n 's/.*name="session" value="\([0-9a-f]*\)".*/\1/p' add.html | head -n 1)
device=$(grep -o 'option value="dnssd://Bar[^"]*"' add.html | head -n 1 | sed 's/^option value="//; s/"$//')
check [ -n "$device" ] "the Add Printer page offers the network printer"
curl -s -o added.html --data-urlencode "session=$token" --data-urlencode "printer_name=web" \
  --data-urlencode "driver_name=zebu_lp5200" --data-urlencode "device_uri=$device" "$base/addprinter"
check announced_soon web "the printer added on the web page is announced"
print_pdf web "web"
check app_poll pages_more_than "$pages" "the network printer received the web printer's pages"
exit $((failures > 0))
