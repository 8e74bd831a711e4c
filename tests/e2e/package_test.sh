#!/bin/bash
# The Debian package as an administrator meets it: the source package made
# from a clean copy of the source tree (scripts/make-source-package.sh: the
# project's orig tarball, PAPPL's pinned upstream tarball as the orig-pappl
# component, dpkg-source -b), unpacked again with dpkg-source -x and built
# with dpkg-buildpackage without network (so the PAPPL built in can only
# come from the component), its tests run in the build, checked by lintian (no errors, binaries and
# source), installed with apt-get, listed once by a private cupsd's
# lpinfo -m, used for a queue (lpadmin -m drv:///...) that prints the sample
# into printer-standin; the installed printer application loads no libpappl,
# exports no PAPPL symbol and the package depends on none; its service
# started from its unit's own lines as systemd would (svc_start: its system
# user, which the package makes, its folders in /var/lib, /var/cache and
# /run) and printed through; then purged, leaving none of the package's files
# nor the service's behind.
#
# Usage: package_test.sh SOURCE-DIR [PAPPL-CACHE]
# PAPPL-CACHE is where PAPPL's tarball is kept once fetched (default: the
# script's own, ~/.cache/raster2jbig).
# Needs root (exit 77 = skipped otherwise, or when a raster2jbig is already
# installed on this machine, which the test would replace). The machine's own
# CUPS is never started or stopped: service starts are refused through
# policy-rc.d, and the scheduler used is a private one in a private mount
# namespace. The package is purged on every way out.
set -uo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the package test needs root (apt-get install, private cupsd)"
  exit 77
fi
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 SOURCE-DIR [PAPPL-CACHE]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
e2e_enter_namespace "$0" "$@"

src=$(cd "$1" && pwd)
source "$here/package_lib.sh"
pkg_install_build_deps "$src" lintian binutils
pkg_begin package

# The package makes a system user, which Debian leaves after a purge: it
# goes with the test when the test brought it.
user_before=""
getent passwd "$app" >/dev/null && user_before=1
finish() {
  e2e_cleanup
  pkg_cleanup
  [ -z "$user_before" ] && getent passwd "$app" >/dev/null && userdel "$app" 2>/dev/null
}
trap finish EXIT
trap 'exit 143' TERM INT

source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
source "$here/app_lib.sh"
fail_now() { echo "FAIL $*"; exit 1; }
not() { ! "$@"; }

# --- The source package, made from a clean copy (the files git knows:
# tracked, or new and not ignored; none of the build trees). ---
cache_args=()
[ -n "${2:-}" ] && cache_args=(--pappl-cache "$2")
"$src/scripts/make-source-package.sh" "${cache_args[@]}" "$work/srcpkg" >"$work/source.log" 2>&1 ||
  { cat "$work/source.log"; fail_now "make-source-package.sh failed"; }
dsc=$(ls "$work"/srcpkg/*.dsc 2>/dev/null | head -1)
[ -n "$dsc" ] || fail_now "no .dsc was made"
check grep -qx 'Format: 3.0 (quilt)' "$dsc" "the source package is in format 3.0 (quilt)"
pappl_sum=$(sed -n 's/^sha256=//p' "$src/third_party/pappl/pin")
check grep -Eq "^ $pappl_sum [0-9]+ raster2jbig_[^_]*\.orig-pappl\.tar\.gz$" "$dsc" \
  "the .dsc carries PAPPL's pinned tarball ($pappl_sum) as the orig-pappl component"

# --- Unpacked as a builder does, and built with no network at all: PAPPL
# can only come from the component. ---
(cd "$work" && dpkg-source -x "$dsc" unpacked) >"$work/unpack.log" 2>&1 ||
  { cat "$work/unpack.log"; fail_now "dpkg-source -x failed"; }
check [ -f "$work/unpacked/pappl/configure" ] "dpkg-source -x unpacks the component into pappl/"
echo "building the packages in $work (log: build.log)"
# Only loopback, up as on a build daemon (the stand-in's check listens there).
(cd "$work/unpacked" && DEB_BUILD_OPTIONS=parallel=2 unshare -n sh -c 'ip link set lo up && exec dpkg-buildpackage -us -uc -b') \
  > "$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log"; fail_now "dpkg-buildpackage without network failed"; }
deb=$(ls "$work"/${pkg}_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail_now "no $pkg .deb was built"
appdeb=$(ls "$work"/${app}_*.deb 2>/dev/null | head -1)
[ -n "$appdeb" ] || fail_now "no $app .deb was built"
# The build runs the tests a build daemon can (ctest -L buildd), and they
# pass: the filter's whole jobs and the manual pages among them.
check grep -q -- "-DR2J_TESTS=ON" "$work/build.log" "the package build builds the tests"
check grep -qE "^100% tests passed, 0 tests failed out of [1-9]" "$work/build.log" "the package build runs its tests and they pass"
for t in Job.OnePageIsFramedExactlyWithADrainAfterEveryWrite man_pages_render_and_name_every_option; do
  check grep -qE "Test +#[0-9]+: $t \.+ +Passed" "$work/build.log" "the package build ran $t"
done
# With nocheck, dh_auto_test runs none.
(cd "$work/unpacked" && DEB_BUILD_OPTIONS=nocheck debian/rules override_dh_auto_test) >"$work/nocheck.log" 2>&1
check not grep -q "tests passed" "$work/nocheck.log" "DEB_BUILD_OPTIONS=nocheck runs no test: $(head -3 "$work/nocheck.log")"

# --- lintian: no errors; everything else it says is shown. ---
lintian -I -E --pedantic --fail-on error "$work"/*.changes "$dsc" > "$work/lintian.txt" 2>&1
lintian_status=$?
sed 's/^/lintian: /' "$work/lintian.txt"
check [ $lintian_status -eq 0 ] "lintian finds no errors"

# --- The package's contents: no maintainer scripts, no build paths. ---
dpkg-deb -e "$deb" "$work/control"
check [ -z "$(ls "$work/control" | grep -vxE 'control|md5sums')" ] \
  "the package has no maintainer scripts (nothing can restart CUPS): $(ls "$work/control" | tr '\n' ' ')"
dpkg-deb -x "$deb" "$work/root"
for f in usr/lib/cups/filter/raster2jbig usr/share/cups/drv/raster2jbig.drv usr/share/cups/ppdc/raster2jbig_zh_CN.po \
  usr/share/cups/ppdc/raster2jbig_zh_TW.po usr/bin/printer-standin \
  usr/bin/rasterdump usr/share/man/man8/raster2jbig.8.gz usr/share/man/man1/printer-standin.1.gz \
  usr/share/man/man1/rasterdump.1.gz usr/share/doc/$pkg/copyright; do
  check [ -e "$work/root/$f" ] "the package holds /$f"
done
check [ -z "$(find "$work/root" -name '*.ppd')" ] "the package holds no PPD (the .drv is the one route)"
for f in usr/lib/cups/filter/raster2jbig usr/bin/printer-standin usr/bin/rasterdump; do
  check [ -z "$(strings -a "$work/root/$f" | grep -e "$work" -e "$src")" ] "/$f holds no build path"
done

dpkg-deb -x "$appdeb" "$work/approot"
for f in usr/bin/zebu-printer-app usr/share/man/man1/zebu-printer-app.1.gz usr/share/doc/$app/copyright; do
  check [ -e "$work/approot/$f" ] "the $app package holds /$f"
done
# /usr/lib, where systemd looks on Debian 12 and 13 alike; Debian 13's
# lintian reports /lib/systemd/system as an aliased location.
check [ -f "$work/approot/usr/lib/systemd/system/zebu-printer-app.service" ] \
  "the $app package holds the systemd unit in /usr/lib/systemd/system"
check [ -z "$(for d in "$deb" "$appdeb"; do dpkg-deb -c "$d"; done | awk '{ print $6 }' | grep -E '^\./(lib|bin|sbin)(/|$)')" ] \
  "neither package holds a file under /lib, /bin or /sbin (aliased locations from Debian 13 on)"
dpkg-deb -e "$appdeb" "$work/appcontrol"
check grep -qs "deb-systemd-helper.*enable.*zebu-printer-app\.service" "$work/appcontrol/postinst" \
  "the $app package's postinst still enables the unit, wherever it lies"
check [ -z "$(strings -a "$work/approot/usr/bin/zebu-printer-app" | grep -e "$work" -e "$src")" ] \
  "/usr/bin/zebu-printer-app holds no build path"
app_depends=$(dpkg-deb -f "$appdeb" Depends)
check [ -n "$app_depends" ] "the $app package has dependencies: $app_depends"
check not grep -qi pappl <<<"$app_depends" "the $app package depends on no PAPPL"

# --- Install with apt, with service starts refused. ---
pkg_refuse_service_starts
# Which of the package's directories exist before, to find what it leaves.
mapfile -t pkg_dirs < <(for d in "$deb" "$appdeb"; do dpkg-deb -c "$d"; done |
  awk '$1 ~ /^d/ { sub(/^\./, "", $6); sub(/\/$/, "", $6); print $6 }' | sort -u)
new_dirs=()
for d in "${pkg_dirs[@]}"; do [ -n "$d" ] && [ ! -e "$d" ] && new_dirs+=("$d"); done

(cd "$work" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$(basename "$deb")" "./$(basename "$appdeb")") \
  > "$work/apt.log" 2>&1
check [ $? -eq 0 ] "apt-get install ./$(basename "$deb") ./$(basename "$appdeb") succeeds"
for p in "$pkg" "$app"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || { cat "$work/apt.log"; fail_now "$p is not installed"; }
done
mapfile -t installed < <(dpkg -L "$pkg" "$app")
check getent passwd "$app" "the package made the service's system user $app (sysusers.d)"
check [ "$(getent passwd "$app" | cut -d: -f7)" = /usr/sbin/nologin ] "  ... without a login shell"
# The program's version is the upstream part of the package's (1.2.0 of 1.2.0-1).
upstream_version() { local v; v=$(dpkg-query -W -f='${Version}' "$1"); v=${v#*:}; echo "${v%-*}"; }
check [ "$(ASAN_OPTIONS=detect_leaks=0 zebu-printer-app --version 2>/dev/null)" = "$(upstream_version "$app")" ] \
  "the installed zebu-printer-app answers --version with the package's upstream version $(upstream_version "$app")"
# PAPPL is inside the program: no libpappl loaded, none of its symbols
# exported (pappl* and _pappl* are PAPPL's public and private names).
libs=$(ldd /usr/bin/zebu-printer-app 2>&1)
check [ -n "$libs" ] "ldd lists what /usr/bin/zebu-printer-app loads"
check not grep -qi pappl <<<"$libs" "/usr/bin/zebu-printer-app loads no libpappl: $(grep -i pappl <<<"$libs" | tr '\n' ' ')"
exported=$(nm -D --defined-only /usr/bin/zebu-printer-app 2>/dev/null | awk '{ print $NF }')
check [ -n "$exported" ] "nm -D lists what /usr/bin/zebu-printer-app exports"
check not grep -Eq '^_?pappl' <<<"$exported" \
  "/usr/bin/zebu-printer-app exports no PAPPL symbol: $(grep -E '^_?pappl' <<<"$exported" | head -5 | tr '\n' ' ')"

# --- A private cupsd with the installed driver only. ---
e2e_start_cupsd ""
drivers=$(lpinfo -m 2>/dev/null)
check [ "$(grep -ci "ZEBU LP5200" <<<"$drivers")" -eq 1 ] "lpinfo -m lists the driver once: $(grep -i "ZEBU LP5200" <<<"$drivers" | tr '\n' ' ')"
check grep -q "^drv:///raster2jbig.drv/r2jbig.ppd " <<<"$drivers" "lpinfo -m lists it as drv:///raster2jbig.drv/r2jbig.ppd"
# cups-driverd reads every file under drv/ (and model/) as a driver
# information file: the package puts nothing else there.
check [ -z "$(dpkg -L "$pkg" | grep -E '^/usr/share/cups/(drv|model)/.' | grep -v '\.drv$')" ] \
  "the package puts nothing but its .drv where cups-driverd looks for drivers"

E2E_STANDIN=/usr/bin/printer-standin
e2e_start_standin printer --out "$E2E_DIR/out"
lpadmin -p r2jpkg -E -v "socket://127.0.0.1:$E2E_STANDIN_PORT/?snmp=false" -m drv:///raster2jbig.drv/r2jbig.ppd
check [ $? -eq 0 ] "lpadmin -m drv:///raster2jbig.drv/r2jbig.ppd adds a queue"
qppd=$E2E_DIR/root/ppd/r2jpkg.ppd
check grep -q '^\*OpenUI \*GammaDarkness/' "$qppd" "the queue's PPD, made from the .drv, offers the darkness"
check grep -qx "\*FileVersion: \"$(upstream_version "$pkg")\"" "$qppd" "the queue's PPD has the package's upstream version"
translated() {
  bash "$here/../ppd_translations_test.sh" "$qppd" "$(upstream_version "$pkg")" zh_CN zh_TW \
    >"$work/translations.txt" 2>&1 || { cat "$work/translations.txt"; return 1; }
}
check translated "the queue's PPD has the Chinese texts of every option and choice"
e2e_print r2jpkg "$src/tests/e2e/sample.pdf" -o GammaDarkness=darkness2
e2e_wait_job "$E2E_JOB" r2jpkg
e2e_wait_line "$E2E_DIR/printer.log" "^job 1 end "
check [ "$E2E_STATE" = completed ] "the sample job completed (state $E2E_STATE)"
pages=$(pdfinfo "$src/tests/e2e/sample.pdf" | awk '/^Pages:/ { print $2 }')
check grep -qx "job 1 end EndOfJob pages=$pages" "$E2E_DIR/printer.log" "the printer received the sample's $pages pages"
check [ "$(ls "$E2E_DIR"/out/*.png 2>/dev/null | wc -l)" -eq "$pages" ] "printer-standin decoded $pages pages"
check grep -q "raster2jbig" "$E2E_DIR/log/error_log" "cupsd ran the installed raster2jbig"
# Listing the drivers (lpinfo -m) and making the queue's PPD (lpadmin -m)
# ran cups-driverd over the package's files: it neither took a catalog for a
# bad driver information file nor missed one of the .drv's catalogs.
driverd_errors=$(grep -E '^[EW] .*\[cups-driverd\]|ppdc: ' "$E2E_DIR/log/error_log" | grep raster2jbig)
check [ -z "$driverd_errors" ] "cups-driverd and ppdc logged nothing about the package's files: $driverd_errors"
cat "$E2E_DIR/printer.log"
e2e_cleanup
E2E_DIR="" E2E_CUPSD_PID="" E2E_STANDIN_PIDS=()

# --- The printer application's service, started as systemd would start it,
# with /run private to this test. ---
unit=$(dpkg -L "$app" | grep '/systemd/system/zebu-printer-app\.service$' | head -1)
[ -n "$unit" ] || fail_now "$app installs no systemd unit"
mount -t tmpfs -o mode=755 tmpfs /run || fail_now "cannot mount a private /run"
mkdir -p "$work"/{roothome,roottmp,svcout}
for try in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 30000))
  app_port_free "$port" && break
done
svc_start "$unit" /usr/bin/zebu-printer-app /var/lib /var/cache -o server-port="$port" -o listen-hostname=localhost
svc_up() { [ -S "$SVC_RUNTIME/zebu-printer-app.sock" ] && ! app_port_free "$port"; }
APP_WAIT=60 app_poll svc_up || { cat "$SVC_LOG"; fail_now "the service did not start"; }
root_run() { env -i PATH="$PATH" HOME="$work/roothome" TMPDIR="$work/roottmp" zebu-printer-app "$@"; }
standin_listen /usr/bin/printer-standin "$work/svcprinter.log" 0 --out "$work/svcout" || fail_now "printer-standin did not start"
svc_standin=$STANDIN_PID sport=$STANDIN_PORT
root_run add -d lp5200 -v "socket://127.0.0.1:$sport" -m zebu_lp5200 >/dev/null
check [ $? -eq 0 ] "root adds a printer to the service through /run/zebu-printer-app.sock"
root_run submit -d lp5200 "$src/tests/e2e/sample.pdf" >/dev/null
check [ $? -eq 0 ] "root submits the sample to the service"
app_poll grep -qs "^job 1 end " "$work/svcprinter.log"
check grep -qx "job 1 end EndOfJob pages=$pages" "$work/svcprinter.log" "the service printed the sample's $pages pages"
app_poll test -s "/var/lib/$app/$app.state"
check [ -s "/var/lib/$app/$app.state" ] "the service keeps its state in /var/lib/$app"
check [ "$(stat -c %U "/var/lib/$app/$app.state")" = "$app" ] "  ... owned by the system user $app"
root_run shutdown >/dev/null
APP_WAIT=10 app_poll sh -c "! kill -0 $SVC_PID 2>/dev/null"
check [ $? -eq 0 ] "the service is gone within 10 s of the shutdown"
pkg_stop_service
kill "$svc_standin" 2>/dev/null; wait "$svc_standin" 2>/dev/null
svc_standin=""
service_paths=(/var/lib/private/$app /var/lib/$app /var/cache/private/$app /var/cache/$app)

# --- Purge: nothing the package installed is left. ---
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$pkg" "$app" > "$work/purge.log" 2>&1
check [ $? -eq 0 ] "apt-get purge $pkg $app succeeds"
for p in "$pkg" "$app"; do
  check [ -z "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep installed)" ] "$p is no longer installed"
done
left=()
for f in "${installed[@]}"; do
  [ -d "$f" ] && continue  # directories (also /lib, a link on merged-/usr systems) are shared
  { [ -e "$f" ] || [ -L "$f" ]; } && left+=("$f")
done
for d in "${new_dirs[@]}"; do [ -e "$d" ] && left+=("$d/"); done
for d in "${service_paths[@]}"; do { [ -e "$d" ] || [ -L "$d" ]; } && left+=("$d"); done
check [ ${#left[@]} -eq 0 ] "the purge left none of the package's ${#installed[@]} paths nor the service's files: ${left[*]}"

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
