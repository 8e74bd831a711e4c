# Debian packages the project needs; sourced by the run and test scripts.
R2J_PACKAGES=(
  build-essential cmake pkg-config
  libcups2-dev libcupsimage2-dev libjbig-dev libpng-dev libjpeg-dev
  libgtest-dev googletest libbenchmark-dev
  jbigkit-bin cups cups-client cups-filters cups-ppdc cups-ipp-utils ghostscript poppler-utils
  clang libclang-rt-14-dev time
  dpkg-dev debhelper lintian groff-base man-db
  chromium systemd systemd-container mmdebstrap gdb curl openssl
  # Only for the upgrade test, which builds the 1.1.0 packages (on Debian's
  # PAPPL); the project builds its own PAPPL.
  libpappl-dev
  libavahi-client-dev libgnutls28-dev libusb-1.0-0-dev zlib1g-dev patch
  umockdev libumockdev-dev gir1.2-umockdev-1.0 python3-gi
  # The DNS-SD tests start an avahi daemon and a system bus of their own, in
  # private namespaces (tests/e2e/dnssd_lib.sh).
  avahi-daemon avahi-utils dbus iproute2
  # The arm64 build under qemu-user (scripts/cross-check.sh).
  crossbuild-essential-arm64 qemu-user-static
)

# Installs whatever of R2J_PACKAGES is missing (apt-get update once first).
ensure_packages() {
  local missing=()
  for p in "${R2J_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}
