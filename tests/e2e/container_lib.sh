# Booted Debian containers for tests of the packages as systemd runs them.
# Source it (bash, as root); every function fails with a message on stderr.
#
#   ct_root_tarball SUITE TARBALL-VAR PACKAGE...
#       A root of SUITE with PACKAGE... (and systemd, dbus) made by
#       mmdebstrap, kept as a tarball in $CT_CACHE (default
#       /var/cache/raster2jbig-tests) under a name made from the suite and
#       the sorted package list, so a second test with the same list starts
#       from it; the path is put in TARBALL-VAR.
#   ct_package_deps DEB...
#       The packages the .debs depend on (first of each alternative, without
#       versions), minus the .debs' own packages: what a root needs so that
#       the .debs install without the network.
#   ct_unpack TARBALL DIR
#       The root unpacked into DIR (made), ready to boot.
#   ct_install_debs DIR DEB...
#       The .debs installed into the root with dpkg, in a chroot, before it
#       boots (their maintainer scripts run as on a machine without a running
#       systemd; the units are enabled and start at boot).
#   ct_boot DIR NAME [NSPAWN-OPTION...]
#       The root booted with systemd-nspawn -b --private-network (only a
#       loopback interface); CT_PID is nspawn's pid, CT_LEADER the
#       container's init; its console goes to DIR.console.log. Returns once
#       systemd inside answers.
#   ct_ipv6_link
#       A veth pair inside the container's own network, both ends up with
#       their IPv6 link-local addresses only: an IPv6 network besides the
#       loopback (whose ::1 carries no multicast), so that DNS-SD runs over
#       IPv4 and IPv6. Nothing leaves the container's network namespace.
#   ct_run COMMAND...
#       COMMAND run inside the booted container (its namespaces, as root,
#       with a clean environment), with its exit status.
#   ct_wait_unit UNIT [SECONDS]
#       Waits until UNIT is active inside (default 60 s); fails showing its
#       status and log otherwise.
#   ct_wait SECONDS COMMAND...
#       Runs COMMAND inside every half second until it succeeds, at most
#       SECONDS.
#   ct_stop
#       Powers the container off (halt), waits a bounded time, kills nspawn
#       if it is still there.
CT_CACHE=${CT_CACHE:-/var/cache/raster2jbig-tests}
CT_MIRROR=${CT_MIRROR:-http://deb.debian.org/debian}
CT_PID=""
CT_LEADER=""

ct_package_deps() {
  local own=() deb
  for deb in "$@"; do own+=("$(dpkg-deb -f "$deb" Package)"); done
  for deb in "$@"; do dpkg-deb -f "$deb" Pre-Depends; dpkg-deb -f "$deb" Depends; done | tr ',' '\n' |
    sed -e 's/|.*//' -e 's/(.*)//' -e 's/:any//' -e 's/[[:space:]]//g' | grep -v '^$' |
    grep -vxF -f <(printf '%s\n' "${own[@]}") | sort -u
}

ct_root_tarball() {
  local ct_suite=$1 ct_var=$2
  shift 2
  local ct_packages ct_key ct_tarball ct_log
  ct_packages=$(printf '%s\n' systemd systemd-sysv dbus "$@" | sort -u | tr '\n' ',' | sed 's/,$//')
  ct_key=$(printf '%s %s %s' "$ct_suite" "$CT_MIRROR" "$ct_packages" | sha256sum | cut -c1-16)
  ct_tarball=$CT_CACHE/root-$ct_suite-$ct_key.tar
  mkdir -p "$CT_CACHE" || return 1
  if [ ! -s "$ct_tarball" ]; then
    ct_log=$CT_CACHE/root-$ct_suite-$ct_key.log
    echo "making a $ct_suite root with $ct_packages (once; log: $ct_log)" >&2
    # Written aside and renamed: an interrupted build leaves no half root.
    if ! mmdebstrap --variant=apt --format=tar --include="$ct_packages" \
        --customize-hook='chroot "$1" systemctl mask getty@tty1.service console-getty.service' \
        "$ct_suite" "$ct_tarball.part" "deb $CT_MIRROR $ct_suite main" >"$ct_log" 2>&1; then
      tail -20 "$ct_log" >&2
      rm -f "$ct_tarball.part"
      echo "mmdebstrap failed" >&2
      return 1
    fi
    mv "$ct_tarball.part" "$ct_tarball"
  fi
  printf -v "$ct_var" '%s' "$ct_tarball"
}

ct_unpack() {
  mkdir -p "$2" && tar -C "$2" -xpf "$1" || { echo "cannot unpack $1 into $2" >&2; return 1; }
  # A machine id of its own, and no host name lookups leaving the container.
  rm -f "$2/etc/machine-id" && : >"$2/etc/machine-id"
}

ct_install_debs() {
  local dir=$1 deb names=()
  shift
  mkdir -p "$dir/tmp/debs"
  for deb in "$@"; do cp "$deb" "$dir/tmp/debs/" && names+=("/tmp/debs/$(basename "$deb")"); done
  chroot "$dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive dpkg -i "${names[@]}" \
    >"$dir.dpkg.log" 2>&1 || { cat "$dir.dpkg.log" >&2; echo "dpkg -i failed in the root" >&2; return 1; }
  rm -rf "$dir/tmp/debs"
}

ct_boot() {
  local dir=$1 name=$2
  shift 2
  systemd-nspawn -q -b -D "$dir" -M "$name" --register=no --private-network --keep-unit "$@" \
    >"$dir.console.log" 2>&1 </dev/null &
  CT_PID=$!
  local i child
  for ((i = 0; i < 120; i++)); do
    kill -0 "$CT_PID" 2>/dev/null || { cat "$dir.console.log" >&2; echo "systemd-nspawn exited" >&2; return 1; }
    # The container's init: the process under nspawn that runs systemd.
    CT_LEADER=""
    for child in $(pgrep -P "$CT_PID") $(pgrep -P "$(pgrep -P "$CT_PID" | head -1)" 2>/dev/null); do
      [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ] && CT_LEADER=$child
    done
    if [ -n "$CT_LEADER" ]; then
      case $(ct_run systemctl is-system-running 2>/dev/null) in running | degraded) return 0 ;; esac
    fi
    sleep 0.5
  done
  cat "$dir.console.log" >&2
  echo "the container did not finish booting within 60 s" >&2
  return 1
}

ct_ipv6_link() {
  nsenter -t "$CT_LEADER" -n sh -c 'ip link add ct6a type veth peer name ct6b && ip link set ct6a up && ip link set ct6b up' ||
    { echo "cannot add a veth pair in the container" >&2; return 1; }
}

ct_run() {
  [ -n "$CT_LEADER" ] || { echo "no container is running" >&2; return 1; }
  nsenter -t "$CT_LEADER" -m -u -i -n -p -C -r -w \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM=dumb "$@"
}

ct_wait() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 2; i++)); do
    ct_run "$@" >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  return 1
}

ct_wait_unit() {
  local unit=$1 seconds=${2:-60}
  ct_wait "$seconds" systemctl is-active -q "$unit" && return 0
  ct_run systemctl status --no-pager "$unit" >&2
  ct_run journalctl --no-pager -n 40 -u "$unit" >&2
  echo "$unit is not active after $seconds s" >&2
  return 1
}

ct_stop() {
  [ -n "$CT_PID" ] || return 0
  if kill -0 "$CT_PID" 2>/dev/null; then
    # SIGRTMIN+4 to init: a clean power-off, as machinectl poweroff does.
    [ -n "$CT_LEADER" ] && kill -s RTMIN+4 "$CT_LEADER" 2>/dev/null
    local i
    for ((i = 0; i < 60; i++)); do
      kill -0 "$CT_PID" 2>/dev/null || break
      sleep 0.5
    done
    kill -0 "$CT_PID" 2>/dev/null && kill -KILL "$CT_PID" 2>/dev/null
  fi
  wait "$CT_PID" 2>/dev/null
  CT_PID="" CT_LEADER=""
}
