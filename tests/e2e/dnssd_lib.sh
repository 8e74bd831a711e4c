# DNS-SD for a test: an avahi daemon of the test's own, in a private
# network, mount and pid namespace, so nothing is announced to the host's
# network or its daemons. Sourced first (before app_lib.sh, whose clean-up
# must run inside).
#
#   dnssd_require               exits 77 when not root or a tool is missing
#   dnssd_enter SCRIPT ARG...   runs SCRIPT ARG... again inside new
#                               namespaces and exits with its status; returns
#                               at once when already inside
#   dnssd_start DIR             loopback with multicast, a private /run, a
#                               system bus and avahi-daemon (its config in DIR)
# The namespaces end with the test's process; nothing else to undo.

dnssd_require() {
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root for a private network namespace"; exit 77; }
  local tool
  for tool in avahi-daemon avahi-publish avahi-browse dbus-daemon ippfind unshare "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
}

dnssd_enter() {
  [ "${R2J_DNSSD_INSIDE:-}" = "$$" ] && return 0
  # The pid namespace's first process is the script run again: pid 1.
  exec env R2J_DNSSD_INSIDE=1 unshare --net --mount --pid --fork --mount-proc --kill-child bash "$@"
}

dnssd_start() {
  local dir=$1 n
  ip link set lo up || return 1
  ip link set lo multicast on || return 1  # lo has no MULTICAST flag by default; avahi needs it
  mount --make-rprivate / || return 1
  mount -t tmpfs tmpfs /run || return 1  # its own system bus and avahi socket
  mkdir -p /run/dbus /run/avahi-daemon
  cat >"$dir/avahi.conf" <<'CONF'
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[publish]
publish-workstation=no
CONF
  dbus-daemon --system --fork --nopidfile || { echo "no system bus" >&2; return 1; }
  avahi-daemon --daemonize --no-chroot -f "$dir/avahi.conf" || { echo "avahi-daemon did not start" >&2; return 1; }
  for n in $(seq 100); do
    [ -S /run/avahi-daemon/socket ] && return 0
    sleep 0.1
  done
  echo "no avahi socket" >&2
  return 1
}
