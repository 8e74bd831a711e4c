#!/bin/bash
# DNS-SD, with an avahi daemon of the test's own in a private network and
# mount namespace: a printer added while the server runs is announced at
# once (_ipp._tcp with the TXT keys IPP Everywhere clients read), and a
# network printer announced as _pdl-datastream._tcp (printer-standin, with
# avahi-publish) is found by `devices`, added with the URI it lists (its
# service name escaped twice, as PAPPL writes it) from the command line and
# from the web page, and prints. A name collision reported while another
# thread registers the same printer leaves the server answering, and the
# printer is announced under a new name.
# Usage: app_dnssd_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/dnssd_lib.sh"
dnssd_require curl gdb
dnssd_enter "$0" "$@"
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
source "$APP_LIB_DIR/gdb_lib.sh"
trap 'gdb_stop; app_cleanup' EXIT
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
retry() {
  local n=$1 try
  shift
  for try in $(seq "$n"); do "$@" && return 0; done
  return 1
}
announced_soon() { retry 20 announced "$1"; }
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

# A name collision, which Avahi reports from its thread to PAPPL's callback
# with its DNS-SD lock held, met by a client thread that changes the
# printer's location (it registers the printer again under the printer's
# lock, and so waits for the DNS-SD lock). No other host holds the name
# here: gdb holds Avahi's thread in the callback for the printer's
# established name and makes it report a collision instead, as Avahi does
# when another host on the network holds the name. The callback, let go
# once the client thread waits, must not want the printer's lock.
gdb_start
gdb_break dnssd.c:dns_sd_printer_callback if state == AVAHI_ENTRY_GROUP_ESTABLISHED
check app_run add -d clash -v "socket://127.0.0.1:$STANDIN_PORT" -m zebu_lp5200 "add -d clash"
gdb_wait 'hit Breakpoint 1'
avahi_thread=$(gdb_hit_thread 1)
gdb_cmd "thread $avahi_thread"
gdb_cmd 'set var state = AVAHI_ENTRY_GROUP_COLLISION'
gdb_break papplPrinterSetLocation
app_ipp clash Set-Printer-Attributes "GROUP printer-attributes-tag ATTR text printer-location desk" >set-location.out &
set_pid=$!
gdb_wait 'hit Breakpoint 2'
setter=$(gdb_hit_thread 2)
gdb_cmd 'delete'
gdb_cmd "thread $setter"
gdb_cmd 'continue &'
avahi_lwp=$(gdb_lwp "$avahi_thread")
waits_for_avahi() {
  gdb_waits_in "$setter" pthread_mutex_lock _papplPrinterRegisterDNSSDNoLock &&
    [ "$(gdb_mutex_owner "$setter")" = "$avahi_lwp" ]
}
check app_poll waits_for_avahi \
  "the location's thread waits for the DNS-SD lock, which Avahi's thread holds in the collision callback"
gdb_stop
wait "$set_pid"  # ipptool gives up after 10 s without an answer
check [ $? -eq 0 ] "  ... then its Set-Printer-Attributes is answered, successful-ok"
timeout 20 ipptool -T 15 "$(app_uri clash)" /usr/share/cups/ipptool/get-printer-attributes.test >/dev/null 2>&1 ||
  app_die "the server no longer answers: its threads wait for each other"
renamed() { ippfind -T 3 _ipp._tcp --print-name 2>/dev/null | grep -q '^clash (.*)$'; }
check retry 20 renamed "the printer is announced under a new name, the collision resolved"
exit $((failures > 0))
