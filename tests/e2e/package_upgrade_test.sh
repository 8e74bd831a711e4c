#!/bin/bash
# The upgrade an administrator makes from the last release built on Debian's
# libpappl1, 1.1.0, to this tree's packages: the 1.1.0 packages are built
# from their commit and installed with apt-get; the service runs from the
# 1.1.0 unit's own lines (svc_start, as systemd would); two printers are
# added, with the darkness configured, print defaults (media, the
# application's own scale and screen) set over IPP, the
# location, organization and geo-location through the web form, and a
# default printer. The service stops, this tree's packages (built as package_test.sh
# builds them: the source package unpacked and built without network) are
# installed over them with apt-get, the service starts again from the new
# unit, and every printer and setting must read back as before; then a job
# prints.
#
# Usage: package_upgrade_test.sh SOURCE-DIR [PAPPL-CACHE]
# SOURCE-DIR must be a git checkout that has the 1.1.0 commit. Needs root
# (exit 77 = skipped otherwise, without that commit, or when a raster2jbig
# is already installed here). The machine's CUPS is never started; the
# packages are purged on every way out.
set -uo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the upgrade test needs root (apt-get install, the service's users)"
  exit 77
fi
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 SOURCE-DIR [PAPPL-CACHE]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
e2e_enter_namespace "$0" "$@"

src=$(cd "$1" && pwd)
source "$here/package_lib.sh"
# 1.1.0, the last release on Debian's libpappl1 (tagged v1.1.0 where the
# tag was made; the commit id is used so that no tag is needed).
old_commit=c0a283e
if ! git -C "$src" cat-file -e "$old_commit^{commit}" 2>/dev/null; then
  echo "SKIP: $src is not a git checkout with the 1.1.0 commit $old_commit"
  exit 77
fi
# libpappl-dev for the 1.1.0 build only (this tree builds its own PAPPL).
pkg_install_build_deps "$src" libpappl-dev curl openssl

pkg_begin upgrade
trap pkg_cleanup EXIT
trap 'exit 143' TERM INT

source "$here/check.sh"
source "$here/app_lib.sh"
fail_now() { echo "FAIL $*"; exit 1; }
not() { ! "$@"; }

# --- The two releases' binary packages (no debug symbol packages). The
# 1.1.0 ones never change: with R2J_UPGRADE_CACHE set they are kept there
# and built once. ---
export DEB_BUILD_OPTIONS="parallel=2 noddebs nocheck"  # the package test runs the build's tests
mkdir -p "$work/old/src" "$work/new"
debs() { ls "$1"/${pkg}_*.deb "$1"/${app}_*.deb 2>/dev/null; }
old_cache=${R2J_UPGRADE_CACHE:+$R2J_UPGRADE_CACHE/raster2jbig-1.1.0-$old_commit}
if [ -n "$old_cache" ] && [ "$(debs "$old_cache" | wc -l)" -eq 2 ]; then
  cp $(debs "$old_cache") "$work/old/"
else
  git -C "$src" archive "$old_commit" | tar -C "$work/old/src" -xf - || fail_now "cannot export $old_commit"
  echo "building the 1.1.0 packages (log: $work/old/build.log)"
  (cd "$work/old/src" && dpkg-buildpackage -us -uc -b) >"$work/old/build.log" 2>&1 ||
    { tail -40 "$work/old/build.log"; fail_now "the 1.1.0 packages do not build"; }
  [ -n "$old_cache" ] && mkdir -p "$old_cache" && cp $(debs "$work/old") "$old_cache/"
fi
cache_args=()
[ -n "${2:-}" ] && cache_args=(--pappl-cache "$2")
"$src/scripts/make-source-package.sh" "${cache_args[@]}" "$work/new/srcpkg" >"$work/new/source.log" 2>&1 ||
  { cat "$work/new/source.log"; fail_now "make-source-package.sh failed"; }
(cd "$work/new" && dpkg-source -x srcpkg/*.dsc unpacked) >"$work/new/unpack.log" 2>&1 ||
  { cat "$work/new/unpack.log"; fail_now "dpkg-source -x failed"; }
echo "building this tree's packages (log: $work/new/build.log)"
(cd "$work/new/unpacked" && unshare -n dpkg-buildpackage -us -uc -b) >"$work/new/build.log" 2>&1 ||
  { tail -40 "$work/new/build.log"; fail_now "this tree's packages do not build"; }
[ "$(debs "$work/old" | wc -l)" -eq 2 ] || fail_now "the 1.1.0 build made no $pkg and $app packages"
[ "$(debs "$work/new" | wc -l)" -eq 2 ] || fail_now "this tree's build made no $pkg and $app packages"
new_version=$(dpkg-deb -f "$(debs "$work/new" | tail -1)" Version)

# --- 1.1.0 installed, with service starts refused (the test starts it). ---
pkg_refuse_service_starts
apt_install() { # DIR: its two packages, through apt-get
  local d=$1
  (cd "$d" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(debs .)) >"$d/apt.log" 2>&1 ||
    { cat "$d/apt.log"; return 1; }
}
apt_install "$work/old" || fail_now "apt-get cannot install the 1.1.0 packages"
check [ "$(dpkg-query -W -f='${Version}' "$app")" = 1.1.0 ] "$app 1.1.0 is installed"
check grep -q libpappl <<<"$(ldd /usr/bin/zebu-printer-app)" "the 1.1.0 program loads Debian's libpappl"

# --- The service, as systemd would start it, with /run private to the
# test; the administrator's password file for the web form. ---
mount -t tmpfs -o mode=755 tmpfs /run || fail_now "cannot mount a private /run"
chmod 755 "$work"
mkdir -p "$work"/{roothome,roottmp,out}
printf 'admin:%s\n' "$(openssl passwd -6 secret)" >"$work/admins"
chmod 644 "$work/admins"
for try in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 30000))
  app_port_free "$port" && break
done
start_service() {
  local unit
  unit=$(dpkg -L "$app" | grep '/systemd/system/zebu-printer-app\.service$' | head -1)
  [ -n "$unit" ] || fail_now "$app $(dpkg-query -W -f='${Version}' "$app") installs no systemd unit"
  svc_start "$unit" /usr/bin/zebu-printer-app /var/lib /var/cache -o server-port="$port" -o listen-hostname=localhost \
    -o admin-passwords="$work/admins"
  APP_WAIT=60 app_poll svc_up || { cat "$SVC_LOG"; fail_now "the service ($1) did not start"; }
}
svc_up() { [ -S "$SVC_RUNTIME/zebu-printer-app.sock" ] && ! app_port_free "$port"; }
root_run() { env -i PATH="$PATH" HOME="$work/roothome" TMPDIR="$work/roottmp" zebu-printer-app "$@"; }
shutdown_service() {
  root_run shutdown >/dev/null
  APP_WAIT=30 app_poll sh -c "! kill -0 $SVC_PID 2>/dev/null"
  check [ $? -eq 0 ] "the service ($1) is gone within 30 s of the shutdown"
  pkg_stop_service
}

# The printer both printers print to; it runs through the upgrade.
standin_listen /usr/bin/printer-standin "$work/printer.log" 0 --out "$work/out" || fail_now "printer-standin did not start"
svc_standin=$STANDIN_PID sport=$STANDIN_PORT

start_service 1.1.0
# One request with the administrator's password: PATH (print/NAME or
# system) OPERATION ATTR-LINE...
ipp_admin() {
  local path=$1 op=$2 t=$work/request.test a target=printer-uri
  shift 2
  [ "$path" = system ] && target=system-uri
  {
    echo "{ OPERATION $op GROUP operation-attributes-tag"
    echo 'ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en'
    echo "ATTR uri $target \$uri ATTR name requesting-user-name admin"
    for a in "$@"; do echo "$a"; done
    echo 'STATUS successful-ok }'
  } >"$t"
  ipptool -T 20 "ipp://admin:secret@localhost:$port/ipp/$path" "$t" >"$work/request.out" 2>&1 ||
    { cat "$work/request.out"; return 1; }
}
# The web form of the printer's settings page, as an administrator posts it.
web_settings() { # PRINTER FIELD=VALUE...
  local printer=$1 token
  shift
  curl -s -u admin:secret -o "$work/config.html" "http://localhost:$port/$printer/config" || return 1
  token=$(sed -n 's/.*name="session" value="\([0-9a-f]*\)".*/\1/p' "$work/config.html" | head -n 1)
  [ -n "$token" ] || return 1
  local args=(--data-urlencode "session=$token") f
  for f in "$@"; do args+=(--data-urlencode "$f"); done
  curl -s -u admin:secret -o /dev/null "${args[@]}" "http://localhost:$port/$printer/config"
}

for p in front back; do
  root_run add -d "$p" -v "socket://127.0.0.1:$sport" -m zebu_lp5200 >/dev/null
  check [ $? -eq 0 ] "1.1.0: root adds the printer $p"
done
# PAPPL 1.3.1 reports printer-id 0 for a printer made while it runs
# (until it reads its state again), and the default printer is set by id.
shutdown_service 1.1.0
start_service 1.1.0
# The settings, each through the route 1.1.0 keeps it by: IPP with the
# administrator's password for the defaults (1.1.0's `modify` sends
# attribute groups out of order, and its `default -d` fails), the web form
# for the location (its Set-Printer-Attributes stores a location as the
# geo-location). 1.1.0 neither reports print-darkness-default nor sets
# sides-default over IPP, and takes print-quality-default and
# orientation-requested-default without keeping them.
check ipp_admin print/front Set-Printer-Attributes "GROUP printer-attributes-tag" \
  "ATTR integer printer-darkness-configured 70" "ATTR keyword media-default iso_a5_148x210mm" \
  "ATTR integer zebu-scale-default 80" "ATTR keyword zebu-screen-default coarse" \
  "1.1.0: the administrator sets front's darkness, media, scale and screen"
check ipp_admin print/back Set-Printer-Attributes "GROUP printer-attributes-tag" \
  "ATTR integer printer-darkness-configured 20" "ATTR keyword media-default na_letter_8.5x11in" \
  "1.1.0: the administrator sets back's darkness and media"
check web_settings front "location=Room 4.12, north wall" "geo_location_lat=47.3769" "geo_location_lon=8.5417" \
  "organization=Accounts" "organizational_unit=Payroll" "1.1.0: the administrator's web form sets front's location"
back_id=$(ipptool -T 20 -tv "ipp://localhost:$port/ipp/print/back" get-printer-attributes.test 2>/dev/null |
  sed -n 's/^ *printer-id (integer) = \([0-9]*\)$/\1/p' | head -1)
check [ "${back_id:-0}" -gt 0 ] "1.1.0: back has a printer-id ($back_id)"
check ipp_admin system Set-System-Attributes "GROUP system-attributes-tag" "ATTR integer system-default-printer-id ${back_id:-0}" \
  "1.1.0: the administrator makes back the default printer"

# What must survive: the printers, the default one, and each printer's
# settings as Get-Printer-Attributes reports them.
settings=printer-name,printer-id,printer-location,printer-geo-location,printer-organization,printer-organizational-unit
settings+=,printer-darkness-configured,media-default,media-col-default,print-quality-default
settings+=,orientation-requested-default,zebu-scale-default,zebu-screen-default
cat >"$work/settings.test" <<EOF
{ OPERATION Get-Printer-Attributes GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri ATTR name requesting-user-name admin
  ATTR keyword requested-attributes $settings
  STATUS successful-ok }
EOF
snapshot() {
  local p
  echo "printers: $(root_run printers | sort | tr '\n' ' ' | sed 's/ $//')"
  echo "default: $(root_run default)"
  for p in front back; do
    ipptool -T 20 -tv "ipp://localhost:$port/ipp/print/$p" "$work/settings.test" |
      sed -n 's/^ *\([a-z][-a-z0-9]* ([^)]*) = .*\)$/\1/p' |
      grep -v -e '^attributes-' -e '^printer-uri ' -e '^requested-attributes ' -e '^requesting-user-name ' |
      sed "s/^/$p: /"
  done
}
snapshot >"$work/before.txt"
echo "--- 1.1.0's printers and settings"
cat "$work/before.txt"
for want in "printers: back front" "default: back" "front: printer-darkness-configured (integer) = 70" \
  "front: media-default (keyword) = iso_a5_148x210mm" \
  "front: zebu-scale-default (integer) = 80" "front: zebu-screen-default (keyword) = coarse" \
  "front: printer-location (textWithoutLanguage) = Room 4.12, north wall" \
  "front: printer-organization (textWithoutLanguage) = Accounts" \
  "front: printer-organizational-unit (textWithoutLanguage) = Payroll" \
  "back: printer-darkness-configured (integer) = 20" "back: media-default (keyword) = na_letter_8.5x11in"; do
  check grep -qxF "$want" "$work/before.txt" "1.1.0 reports $want"
done
check grep -q '^front: printer-geo-location (uri) = geo:47\.37' "$work/before.txt" "1.1.0 reports front's geo-location"
shutdown_service 1.1.0

# --- The upgrade, as an administrator makes it. ---
apt_install "$work/new"
check [ $? -eq 0 ] "apt-get install upgrades both packages to $new_version"
for p in "$pkg" "$app"; do
  check [ "$(dpkg-query -W -f='${Status} ${Version}' "$p")" = "install ok installed $new_version" ] "$p $new_version is installed"
done
check not grep -q libpappl <<<"$(ldd /usr/bin/zebu-printer-app)" "the upgraded program loads no libpappl"

start_service "$new_version"
snapshot >"$work/after.txt"
check diff -u "$work/before.txt" "$work/after.txt" "$new_version reports every printer and setting as 1.1.0 left them"

pages=$(pdfinfo "$src/tests/e2e/sample.pdf" | awk '/^Pages:/ { print $2 }')
root_run submit -d front "$src/tests/e2e/sample.pdf" >/dev/null
check [ $? -eq 0 ] "$new_version: root submits the sample to front"
APP_WAIT=120 app_poll sh -c "grep -q '^job [0-9]* end ' '$work/printer.log'"
check grep -qx "job [0-9]* end EndOfJob pages=$pages" "$work/printer.log" \
  "$new_version printed the sample's $pages pages on front: $(grep ' end ' "$work/printer.log")"
shutdown_service "$new_version"

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
