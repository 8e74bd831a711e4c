# What the Debian package tests share (sourced after lib.sh; pkg and app
# name the two packages):
# this tree's packages installed on this machine as root, their service run
# from its unit's lines, and everything purged on every way out.
#
#   pkg_install_build_deps SRC PKG...
#                               what the package build needs (debian/control's
#                               Build-Depends in SRC, dpkg-dev and a compiler),
#                               CUPS' packages for the tests, and PKG...
#   pkg_begin NAME              exit 77 when a raster2jbig is installed here
#                               already; sets work (a new folder,
#                               /tmp/r2j-NAME.XXXXXX)
#   pkg_refuse_service_starts   policy-rc.d refuses every service start
#                               and stop, as long as the test runs
#   pkg_stop_service            the service started with svc_start, if it
#                               runs: stopped, and its ExecStopPost lines run
#   pkg_cleanup                 the service and svc_standin stopped, the
#                               service's folders and the packages gone,
#                               policy-rc.d as it was, work removed
# SVC_PID and svc_standin are the service's and its printer's pids.

pkg=printer-driver-raster2jbig
app=zebu-printer-app

pkg_install_build_deps() {
  local src=$1
  shift
  # Build-Depends' package names, without versions, architectures, build
  # profiles or alternatives (the tests run at build time: no nocheck).
  local deps
  deps=$(sed -n '/^Build-Depends:/,/^[^ ]/{s/^Build-Depends://;/^[^ ]/!p}' "$src/debian/control" |
    tr ',' '\n' | sed 's/[(|<[].*//; s/^ *//; s/ *$//; /^$/d; /^#/d; s/^debhelper-compat$/debhelper/')
  [ -n "$deps" ] || { echo "FAIL no Build-Depends in $src/debian/control"; exit 1; }
  # shellcheck disable=SC2086
  e2e_install_packages dpkg-dev g++ $deps "${E2E_CUPS_PACKAGES[@]}" "$@"
}

pkg_begin() {
  if dpkg-query -W -f='${Status}' "$pkg" "$app" 2>/dev/null | grep -q "ok installed" ||
     [ -e /usr/lib/cups/filter/raster2jbig ] || [ -e /usr/share/cups/drv/raster2jbig.drv ] ||
     [ -e /usr/bin/zebu-printer-app ]; then
    echo "SKIP: a raster2jbig is already installed here; the test would replace and then remove it"
    exit 77
  fi
  work=$(mktemp -d "/tmp/r2j-$1.XXXXXX")
  PKG_CREATED_POLICY=""
  PKG_CREATED_PRIVATE=()
  local d
  for d in /var/lib/private /var/cache/private; do [ -e "$d" ] || PKG_CREATED_PRIVATE+=("$d"); done
  SVC_PID="" svc_standin=""
}

pkg_refuse_service_starts() {
  local policy=$work/policy-rc.d
  printf '#!/bin/sh\n# %s: no service starts or stops\nexit 101\n' "$(basename "$0")" >"$policy"
  chmod 755 "$policy"
  if [ -e /usr/sbin/policy-rc.d ]; then
    mount --bind "$policy" /usr/sbin/policy-rc.d || { echo "FAIL cannot cover policy-rc.d"; exit 1; }
  else
    PKG_CREATED_POLICY=1
    install -m 755 "$policy" /usr/sbin/policy-rc.d
  fi
}

pkg_stop_service() {
  [ -n "$SVC_PID" ] || return 0
  kill "$SVC_PID" 2>/dev/null
  wait "$SVC_PID" 2>/dev/null
  SVC_PID=""
  svc_stop_post
}

pkg_cleanup() {
  pkg_stop_service
  [ -n "$svc_standin" ] && { kill "$svc_standin" 2>/dev/null; wait "$svc_standin" 2>/dev/null; }
  rm -rf /var/lib/private/$app /var/lib/$app /var/cache/private/$app /var/cache/$app "${SVC_LOG:-}"
  local d p
  for d in "${PKG_CREATED_PRIVATE[@]}"; do rmdir "$d" 2>/dev/null; done
  for p in "$pkg" "$app"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed"; then
      DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$p" >/dev/null 2>&1
    fi
  done
  umount /usr/sbin/policy-rc.d 2>/dev/null
  [ -n "$PKG_CREATED_POLICY" ] && rm -f /usr/sbin/policy-rc.d
  rm -rf "$work"
}
