#!/bin/bash
# The printer application's service as systemd runs it: the packages built
# from this tree installed into a Debian 12 root (mmdebstrap, kept in a
# cache keyed by the package list), booted with systemd-nspawn -b and a
# private network (loopback, and a veth pair inside for IPv6 link-local
# multicast), with dbus and avahi-daemon inside. In it:
# the unit runs as its system user with no DNS-SD error and an exposure of at
# most 2.5; ippfind finds the service's printers over DNS-SD, the one it
# started with and one added while it runs, and avahi carries their records
# on IPv4 and IPv6; IPP answers on 127.0.0.1 and [::1]; a network printer
# announced as _pdl-datastream._tcp (printer-standin with avahi-publish) is
# listed by `devices`, added with the URI listed, and prints the sample.
# Jobs outlive the service: with a 20-page job printing and another waiting,
# `systemctl restart` and `apt-get install` of a newer build let the first
# finish whole and print the second after the start; after kill -9 (systemd
# starts it again) the waiting one prints and the cut one ends aborted, not
# printed again.
#
# Usage: service_container_test.sh SOURCE-DIR [DEB...]
# Without DEBs the packages are built (dpkg-buildpackage, a clean copy of
# the tree) and kept in the cache, keyed by the contents of the tree less
# its tests. Needs root,
# mmdebstrap and systemd-nspawn (exit 77 = skipped otherwise) and Debian's
# archive for the first root. CT_CACHE names the cache (default
# /var/cache/raster2jbig-tests); CT_KEEP=1 keeps the container's directory.
set -uo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the container test needs root (mmdebstrap, systemd-nspawn)"
  exit 77
fi
for tool in mmdebstrap systemd-nspawn nsenter dpkg-buildpackage; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ $# -ge 1 ] || { echo "usage: $0 SOURCE-DIR [DEB...]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
source "$here/container_lib.sh"
source "$here/check.sh"
src=$(cd "$1" && pwd)
shift
app=zebu-printer-app

work=$(mktemp -d /var/tmp/r2j-container.XXXXXX)
root=$work/root
finish() {
  ct_stop
  if [ -n "${CT_KEEP:-}" ]; then echo "kept $work"; else rm -rf --one-file-system "$work"; fi
}
trap finish EXIT
trap 'exit 143' TERM INT
fail_now() { echo "FAIL $*"; exit 1; }

# --- The packages: given, or built once for this tree's contents. ---
debs=("$@")
if [ ${#debs[@]} -eq 0 ]; then
  files() {
    if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
      git -C "$src" ls-files -z --cached --others --exclude-standard
    else
      (cd "$src" && find . -path './build*' -prune -o -type f -print0)
    fi
  }
  # The tests, benchmarks and fuzzers are not built into the packages.
  key=$(files | grep -zv -e '^tests/' -e '^bench/' -e '^fuzz/' | sort -z | (cd "$src" && xargs -0 sha256sum 2>/dev/null) |
    sha256sum | cut -c1-16)
  debdir=$CT_CACHE/debs-$key
  if ! ls "$debdir"/*.deb >/dev/null 2>&1; then
    mkdir -p "$work/src" "$CT_CACHE"
    files | tar -C "$src" --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$work/src" -xf -
    # PAPPL's pinned tarball where the source package carries it (pappl/).
    pappl_cache=${R2J_PAPPL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/raster2jbig}
    "$src/third_party/pappl/fetch.sh" "$pappl_cache" || fail_now "cannot fetch PAPPL's tarball"
    mkdir -p "$work/src/pappl"
    tar -xzf "$pappl_cache/$(sed -n 's/^tarball=//p' "$src/third_party/pappl/pin")" -C "$work/src/pappl" --strip-components=1
    echo "building the packages (log: $work/build.log)"
    (cd "$work/src" && DEB_BUILD_OPTIONS="parallel=2 nocheck" dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 ||
      { tail -40 "$work/build.log"; fail_now "dpkg-buildpackage failed"; }
    rm -rf "$debdir.part" && mkdir -p "$debdir.part" && mv "$work"/*.deb "$debdir.part/" && mv "$debdir.part" "$debdir"
    # Only the latest tree's packages are kept.
    find "$CT_CACHE" -maxdepth 1 -name 'debs-*' ! -name "debs-$key" -exec rm -rf {} +
  fi
  debs=("$debdir"/*.deb)
fi
debs=($(printf '%s\n' "${debs[@]}" | grep -v -- '-dbgsym_'))
echo "packages: $(printf '%s ' "${debs[@]##*/}")"

# --- The root: what the packages need, and the tools of the test. ---
mapfile -t needs < <(ct_package_deps "${debs[@]}")
# libnss-mdns (which avahi-daemon recommends): a printer found over DNS-SD
# is reached by its host's .local name.
ct_root_tarball bookworm tarball "${needs[@]}" avahi-daemon libnss-mdns avahi-utils cups-ipp-utils ||
  fail_now "no Debian 12 root"
ct_unpack "$tarball" "$root" || fail_now "cannot unpack the root"
ct_install_debs "$root" "${debs[@]}" || fail_now "the packages do not install in the root"
cp "$src/tests/e2e/sample.pdf" "$root/root/sample.pdf"
cp "$src/tests/e2e/job-state.test" "$root/root/job-state.test"
# Twenty pages, the first four of them noise: held at a printer that has
# stopped reading, the job stays printing (its pages do not fit in the
# socket buffers).
python3 "$src/tests/e2e/make-heavy-pdf.py" "$root/root/twenty.pdf" 20 4 || fail_now "cannot make the 20-page PDF"
# A newer build of the application's package: the same files, a higher
# version, as an upgrade brings.
app_deb=$(printf '%s\n' "${debs[@]}" | grep "/${app}_" | head -n 1)
newer_version="$(dpkg-deb -f "$app_deb" Version)+upgrade1"
rm -rf "$work/newer" && dpkg-deb -R "$app_deb" "$work/newer" &&
  sed -i "s/^Version: .*/Version: $newer_version/" "$work/newer/DEBIAN/control" &&
  dpkg-deb -b -Zxz "$work/newer" "$root/root/newer.deb" >/dev/null || fail_now "cannot make a newer build of $app"
pages=$(pdfinfo "$src/tests/e2e/sample.pdf" 2>/dev/null | awk '/^Pages:/ { print $2 }')
pages=${pages:-2}

ct_boot "$root" "r2j-$$" || fail_now "the container does not boot"
ct_ipv6_link || fail_now "no IPv6 link in the container"
ct_wait_unit dbus.service && ct_wait_unit avahi-daemon.service && ct_wait_unit $app.service ||
  fail_now "the services did not start"
ct_wait 30 test -S /run/$app.sock || fail_now "no /run/$app.sock"
in_ct() { ct_run "$@"; }
journal() { in_ct journalctl --no-pager -o cat "$@"; }

# --- The unit as systemd runs it. ---
pid=$(in_ct systemctl show -p MainPID --value $app)
check [ "$(in_ct stat -c %U "/proc/$pid")" = "$app" ] "the service runs as the system user $app (pid $pid)"
check [ -z "$(journal -u $app | grep 'Unable to initialize DNS-SD')" ] \
  "its log has no DNS-SD error: $(journal -u $app | grep 'DNS-SD' | head -3)"
check in_ct busctl --system call org.freedesktop.DBus / org.freedesktop.DBus GetId --quiet \
  "the system bus answers in the container"
# The watch for plugged-in USB printers (libusb on udev's netlink socket)
# starts inside the unit's sandbox.
check grep -q 'Watching for USB printers to set up' <(journal -u $app) \
  "it watches for USB printers: $(journal -u $app | grep -i 'usb' | head -3)"
exposure=$(in_ct systemd-analyze security --no-pager $app 2>&1 | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
check awk -v s="${exposure:-99}" 'BEGIN { exit !(s <= 2.5) }' "the running unit's exposure is at most 2.5 ($exposure)"

# --- Printers: one there at start, one added while it runs. ---
in_ct mkdir -p /var/tmp/standin-out
in_ct systemd-run -q -u r2j-standin /usr/bin/printer-standin --listen 0 --out /var/tmp/standin-out
ct_wait 30 sh -c 'journalctl -u r2j-standin -o cat | grep -q "^listening on "' || fail_now "printer-standin did not start"
sport=$(journal -u r2j-standin | sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' | head -1)
check in_ct $app add -d first -v "socket://127.0.0.1:$sport" -m zebu_lp5200 "root adds a printer through /run/$app.sock"
in_ct systemctl restart $app
ct_wait_unit $app.service && ct_wait 30 test -S /run/$app.sock || fail_now "the service did not restart"
ct_wait 30 sh -c "$app status" || fail_now "the restarted service does not answer"
check in_ct $app add -d runtime -v "socket://127.0.0.1:$sport" -m zebu_lp5200 "root adds a printer while the service runs"

found() { in_ct ippfind -T 3 _ipp._tcp --literal-name "$1" --print-name 2>/dev/null | grep -qx "$1"; }
found_soon() {
  local try
  for try in $(seq 15); do found "$1" && return 0; done
  return 1
}
check found_soon first "ippfind finds the printer the service started with"
check found_soon runtime "ippfind finds the printer added while it runs"
browse=$(in_ct avahi-browse -rptk _ipp._tcp 2>/dev/null)
for family in IPv4 IPv6; do
  check grep -q "^=;[^;]*;$family;first;_ipp._tcp;" <<<"$browse" \
    "avahi carries the printer's _ipp._tcp record on $family: $(grep ";first;" <<<"$browse" | cut -d';' -f1-4,7-9 | tr '\n' ' ')"
done
for host in 127.0.0.1 '[::1]'; do
  check in_ct ipptool -q -T 10 "ipp://$host:8000/ipp/print/first" get-printer-attributes.test \
    "the service answers IPP on $host:8000"
done

# --- A network printer found over DNS-SD, added and printed to. ---
in_ct mkdir -p /var/tmp/net-out
in_ct systemd-run -q -u r2j-netprinter /usr/bin/printer-standin --listen 0 --out /var/tmp/net-out
ct_wait 30 sh -c 'journalctl -u r2j-netprinter -o cat | grep -q "^listening on "' || fail_now "the network printer did not start"
nport=$(journal -u r2j-netprinter | sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' | head -1)
in_ct systemd-run -q -u r2j-publish avahi-publish -s "Standin Network Printer" _pdl-datastream._tcp "$nport" "ty=ZEBU LP5200"
uri=""
for try in $(seq 20); do
  uri=$(in_ct $app devices 2>/dev/null | grep -o 'dnssd://Standin[^ ]*_pdl-datastream._tcp[^ ]*' | head -n 1)
  [ -n "$uri" ] && break
  sleep 1
done
check [ -n "$uri" ] "devices lists the announced _pdl-datastream._tcp printer ($uri)"
check in_ct $app add -d net -v "$uri" -m zebu_lp5200 "root adds it with the URI listed"
check found_soon net "  ... and the service announces it"
job=$(in_ct $app submit -d net /root/sample.pdf)
check [ -n "$job" ] "root submits the sample to it ($job)"
ct_wait 120 sh -c "journalctl -u r2j-netprinter -o cat | grep -q '^job 1 end '"
check grep -qx "job 1 end EndOfJob pages=$pages" <(journal -u r2j-netprinter) \
  "the discovered printer received the sample's $pages pages: $(journal -u r2j-netprinter | grep '^job 1 end')"
check [ "$(in_ct sh -c 'ls /var/tmp/net-out/*.png | wc -l')" = "$pages" ] "printer-standin decoded $pages pages"

# --- Jobs across a restart, a package upgrade and a kill. ---
# A printer that stops reading each new connection after its first page
# until told to go on (SIGUSR1): a job held there is "printing".
in_ct systemd-run -q -u r2j-slow /usr/bin/printer-standin --listen 0 --pause-after-page 1
ct_wait 30 sh -c 'journalctl -u r2j-slow -o cat | grep -q "^listening on "' || fail_now "the slow printer did not start"
slport=$(journal -u r2j-slow | sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' | head -1)
check in_ct $app add -d slow -v "socket://127.0.0.1:$slport" -m zebu_lp5200 "root adds a printer that prints slowly"
slow_log() { journal -u r2j-slow; }
# Waits for the printer's Nth pause, then lets it go on.
resume_at() {
  ct_wait 120 sh -c "[ \$(journalctl -u r2j-slow -o cat | grep -c 'paused after page 1') -ge $1 ]" ||
    fail_now "no pause number $1 at the slow printer: $(slow_log | grep -v ' page ')"
  in_ct systemctl kill -s USR1 r2j-slow
}
ends() { slow_log | grep -c "^job [0-9]* end EndOfJob pages=$1\$"; }
wait_ends() { ct_wait 180 sh -c "[ \$(journalctl -u r2j-slow -o cat | grep -c '^job [0-9]* end EndOfJob pages=$1\$') -ge $2 ]"; }
# Of a job as `submit` names it (PRINTER-ID).
job_state() { in_ct ipptool -T 5 -d job_id="${1##*-}" ipp://localhost:8000/ipp/print/slow /root/job-state.test 2>/dev/null | tail -n 1 | tr -d ' '; }
main_pid() { in_ct systemctl show -p MainPID --value $app; }
# The service is stopping (waiting for its printing job).
stopping() { ct_wait 120 sh -c "[ \"\$(systemctl show -p ActiveState --value $app)\" = deactivating ]"; }
# A new server is up and takes jobs.
restarted() {
  local old=$1
  ct_wait 120 sh -c "[ \"\$(systemctl show -p MainPID --value $app)\" != $old ] && systemctl is-active -q $app && $app status" || return 1
}

# systemctl restart while a 20-page job prints and another waits.
long=$(in_ct $app submit -d slow /root/twenty.pdf)
ct_wait 120 sh -c "journalctl -u r2j-slow -o cat | grep -q 'paused after page 1'" || fail_now "the long job did not reach the printer"
queued=$(in_ct $app submit -d slow /root/sample.pdf)
pid=$(main_pid)
in_ct systemctl restart --no-block $app
stopping || fail_now "the service did not begin to stop"
check [ "$(job_state "$long")" = processing ] "at systemctl restart the printing job $long goes on ($(job_state "$long"))"
in_ct systemctl kill -s USR1 r2j-slow
restarted "$pid" || fail_now "the service did not come back after the restart"
resume_at 2
wait_ends 2 1
check [ "$(ends 20)" -eq 1 ] "  ... and ends whole, once, at the printer"
check [ "$(job_state "$long")" = completed ] "  ... completed ($(job_state "$long"))"
check [ "$(job_state "$queued")" = completed ] "the job $queued that waited prints after the restart ($(job_state "$queued"))"

# An upgrade (apt-get install of a newer build) while a job prints and one waits.
long=$(in_ct $app submit -d slow /root/twenty.pdf)
resume_at_wait() { ct_wait 120 sh -c "[ \$(journalctl -u r2j-slow -o cat | grep -c 'paused after page 1') -ge $1 ]"; }
resume_at_wait 3 || fail_now "the long job did not reach the printer"
queued=$(in_ct $app submit -d slow /root/sample.pdf)
pid=$(main_pid)
in_ct sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q /root/newer.deb >/root/upgrade.log 2>&1; echo $? >/root/upgrade.rc' &
upgrade=$!
stopping || fail_now "the upgrade did not stop the service: $(in_ct tail -5 /root/upgrade.log)"
in_ct systemctl kill -s USR1 r2j-slow
wait "$upgrade"
check [ "$(in_ct cat /root/upgrade.rc)" = 0 ] "apt-get installs the newer build: $(in_ct tail -3 /root/upgrade.log)"
check [ "$(in_ct dpkg-query -W -f '${Version}' $app)" = "$newer_version" ] "  ... version $newer_version"
restarted "$pid" || fail_now "the service did not come back after the upgrade"
resume_at 4
wait_ends 2 2
check [ "$(ends 20)" -eq 2 ] "the job $long printing at the upgrade ends whole, once"
check [ "$(job_state "$queued")" = completed ] "the job $queued that waited prints after the upgrade ($(job_state "$queued"))"

# kill -9 while a job prints and one waits: systemd starts the service
# again; the waiting job prints, the cut one is reported, not reprinted.
long=$(in_ct $app submit -d slow /root/twenty.pdf)
resume_at_wait 5 || fail_now "the long job did not reach the printer"
queued=$(in_ct $app submit -d slow /root/sample.pdf)
pid=$(main_pid)
in_ct systemctl kill -s KILL $app
restarted "$pid" || fail_now "systemd did not start the service again after the kill"
in_ct systemctl kill -s USR1 r2j-slow
resume_at 6
wait_ends 2 3
check [ "$(job_state "$queued")" = completed ] "the job $queued waiting at the kill prints after it ($(job_state "$queued"))"
check [ "$(job_state "$long")" = aborted ] "the job $long printing at the kill ends aborted ($(job_state "$long"))"
check [ "$(ends 20)" -eq 2 ] "  ... and is not printed again"

if [ $failures -ne 0 ]; then
  echo "--- the service's log"
  journal -u $app | tail -40
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
