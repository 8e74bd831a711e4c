#!/bin/bash
# The Debian packages on Debian 13 (trixie). A trixie root is made with
# mmdebstrap from Debian's archive; in it the build dependencies that
# debian/control names are installed and the package test runs as on
# Debian 12 (the source package with PAPPL's tarball as its component,
# unpacked and built without network, lintian, apt-get install, a CUPS queue
# made from the drv:/// URI, the service's own command line printed through,
# purge), then the unit's exposure check with trixie's systemd-analyze. The
# versions that matter are printed first. Everything is mounted in a
# private mount namespace; the root is removed afterwards (TRIXIE_KEEP=1
# keeps it).
#
# Usage: trixie_package_test.sh SOURCE-DIR [MIRROR] [PAPPL-CACHE]
# MIRROR defaults to http://deb.debian.org/debian. PAPPL's tarball is
# fetched here (third_party/pappl/fetch.sh, into PAPPL-CACHE, default
# ~/.cache/raster2jbig) and handed to the root. Needs root and mmdebstrap
# (exit 77 = skipped otherwise). Takes about 15 minutes on two cores.
set -uo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the Debian 13 package test needs root (mmdebstrap, chroot)"
  exit 77
fi
command -v mmdebstrap >/dev/null || { echo "SKIP: mmdebstrap is not installed"; exit 77; }
[ $# -ge 1 ] || { echo "usage: $0 SOURCE-DIR [MIRROR]" >&2; exit 2; }
if [ -z "${TRIXIE_NAMESPACE:-}" ]; then
  export TRIXIE_NAMESPACE=1
  exec unshare -m --propagation private bash "$0" "$@"
fi
src=$(cd "$1" && pwd)
mirror=${2:-http://deb.debian.org/debian}
pappl_cache=${3:-${XDG_CACHE_HOME:-$HOME/.cache}/raster2jbig}

# /var/tmp: the root takes about 1.5 GB once the build dependencies are in.
work=$(mktemp -d /var/tmp/r2j-trixie.XXXXXX)
root=$work/root
finish() {
  if [ -n "${TRIXIE_KEEP:-}" ]; then
    echo "kept $work"
  else
    # Unmounted with this namespace; nothing of the root's mounts is left
    # to follow while removing it.
    umount -R "$root" 2>/dev/null
    rm -rf --one-file-system "$work"
  fi
}
trap finish EXIT
trap 'exit 143' TERM INT
fail_now() { echo "FAIL $*"; exit 1; }

echo "making a trixie root in $root from $mirror (log: $work/mmdebstrap.log)"
mmdebstrap --variant=apt --include=ca-certificates trixie "$root" "deb $mirror trixie main" \
  >"$work/mmdebstrap.log" 2>&1 || { tail -30 "$work/mmdebstrap.log"; fail_now "mmdebstrap failed"; }

# What the chroot needs of the host: name resolution as here, the kernel's
# file systems, and private /tmp and /run. The root is a mount point of its
# own, so that the tests' `unshare -m --propagation private` works inside.
cp /etc/resolv.conf /etc/hosts "$root/etc/"
mount --bind "$root" "$root" && mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" && mount --rbind /sys "$root/sys" &&
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" && mount -t tmpfs -o mode=755 tmpfs "$root/run" ||
  fail_now "cannot mount the chroot's file systems"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM=dumb "$@"; }

# The source as git knows it (tracked, or new and not ignored).
mkdir -p "$root/src"
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    tar -C "$src" --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$root/src" -xf -
else
  tar -C "$src" --exclude='./build*' -cf - . | tar -C "$root/src" -xf -
fi

# PAPPL's pinned tarball, which the source package carries as a component.
"$src/third_party/pappl/fetch.sh" "$pappl_cache" || fail_now "cannot fetch PAPPL's tarball"
mkdir -p "$root/var/cache/r2j-pappl"
cp "$pappl_cache/$(sed -n 's/^tarball=//p' "$src/third_party/pappl/pin")" "$root/var/cache/r2j-pappl/"

# The build dependencies from debian/control, as a builder would get them.
echo "installing the build dependencies (log: $work/build-dep.log)"
in_root sh -c 'apt-get update -qq && cd /src && DEBIAN_FRONTEND=noninteractive apt-get build-dep -y ./' >"$work/build-dep.log" 2>&1 ||
  { tail -30 "$work/build-dep.log"; fail_now "apt-get build-dep failed"; }
# What the tests use besides: CUPS, lintian, systemd-analyze, ip.
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq lintian cups cups-client cups-filters cups-ppdc \
  cups-ipp-utils ghostscript poppler-utils systemd binutils file iproute2' >"$work/tools.log" 2>&1 ||
  { tail -30 "$work/tools.log"; fail_now "installing the test tools failed"; }

echo "--- Debian 13's versions"
in_root sh -c 'cat /etc/debian_version; dpkg-query -W -f="\${Package} \${Version}\n" cups ghostscript \
  libcups2-dev libjbig-dev libavahi-client-dev libgnutls28-dev libusb-1.0-0-dev lintian debhelper dpkg-dev systemd g++ cmake'

status=0
echo "--- the package test inside the trixie root"
in_root bash /src/tests/e2e/package_test.sh /src /var/cache/r2j-pappl
package_status=$?
[ $package_status -eq 0 ] || status=1

echo "--- the unit's exposure with trixie's systemd-analyze"
in_root bash /src/tests/e2e/unit_exposure_test.sh /src/debian/zebu-printer-app.service 2.5 || status=1

[ $status -eq 0 ] && echo "all checks passed on Debian 13" || echo "FAIL on Debian 13 (package test exit $package_status)"
exit $status
