#!/usr/bin/env bash
# cross-check.sh [OPTIONS] ARCH...
#
# The project as Debian's build daemons of other architectures meet it:
# built with Debian 12's cross compilers (crossbuild-essential-ARCH) against
# ARCH's own Debian libraries, its tests run under qemu-user, and the
# filter's output compared byte for byte with this machine's build.
#
# For each ARCH (a Debian architecture: arm64, armhf, s390x, ppc64el, ...):
#  1. a sysroot of ARCH's Debian packages: the -dev packages debian/control
#     builds with, unpacked with mmdebstrap --variant=extract (kept in the
#     cache, named by the suite, ARCH and the package list);
#  2. the filter, the stand-in, the printer application (with PAPPL) and
#     the tests, cross-built with Debian's build flags for ARCH
#     (dpkg-buildflags, hardening=+all, as the package build);
#  3. the tests that a build daemon runs (ctest label buildd), and with
#     --app-tests the application's end-to-end tests, under qemu-user in a
#     user and mount namespace of their own: a private binfmt_misc sends
#     ARCH's programs to qemu, and the sysroot's /usr/lib is laid under
#     this machine's, so ARCH's loader and libraries are at their multiarch
#     paths and a program started by another (the filter by the tests, the
#     stand-in by the application's) runs as on a multiarch system;
#  4. the filter on a set of jobs (darkness, scales, duplex, copies, media,
#     Letter, 1200 x 600 dpi, rasters of both byte orders, compressed or
#     not, a raster named on the command line), run under qemu and here:
#     its command stream, log and exit status must be the same bytes. The
#     stand-in of ARCH decodes the native stream and must see the same
#     pages.
# It ends with a table of the jobs by architecture and the time each step
# took. Exit status 0 when every test passed and every job was the same,
# 1 otherwise, 77 when something it needs is missing (named on stderr).
#
# Options:
#   --build DIR      where the builds go (default: build-cross/ in the tree)
#   --cache DIR      sysroots and PAPPL's tarball (default ~/.cache/raster2jbig)
#   --jobs N         parallel build jobs and tests (default: the cores)
#   --app-tests      also the application's end-to-end tests (web, timers,
#                    shutdown, printing, the filter's bytes, IPP Everywhere)
#   --no-tests       build and compare only
#   --mirror URL     Debian mirror for the sysroots (default deb.debian.org)
#   --run ARCH COMMAND...  runs COMMAND in ARCH's emulation namespace, with
#                    the sysroot of the last build of ARCH (e.g.
#                    cd build-cross/armhf && ctest -R NAME --output-on-failure)
#
# Needs (Debian packages): crossbuild-essential-ARCH, qemu-user-static,
# mmdebstrap, ghostscript, python3; root or unprivileged user namespaces.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

# --- Inside the emulation namespace (the script runs itself there). ---
# --in-emulation QEMU-NAME SYSROOT COMMAND...
if [ "${1:-}" = --in-emulation ]; then
  qemu=$2 sysroot=$3
  shift 3
  fmt=$(mktemp -d)
  mount -t binfmt_misc binfmt_misc "$fmt"
  magic=$(sed -n 's/^magic //p' "/usr/share/binfmts/qemu-$qemu")
  mask=$(sed -n 's/^mask //p' "/usr/share/binfmts/qemu-$qemu")
  # P: the program keeps the argv[0] it was started with (the filter's is
  # the queue's name); F: qemu is opened now, whatever mounts follow.
  printf ':qemu-%s:M::%s:%s:/usr/libexec/qemu-binfmt/%s-binfmt-P:FP' "$qemu" "$magic" "$mask" "$qemu" \
    >"$fmt/register"
  # The sysroot's /usr/lib under this machine's (which wins where both have
  # a file): ARCH's loader and its multiarch libraries appear where a
  # multiarch system has them. The overlay reads the sysroot with the
  # mounter's rights, so users with no way into the cache can run them.
  mount -t overlay overlay -o "lowerdir=/usr/lib:$sysroot/usr/lib" /usr/lib
  exec "$@"
fi

build=$src/build-cross
cache=${XDG_CACHE_HOME:-$HOME/.cache}/raster2jbig
jobs=$(nproc)
app_tests=0 run_tests=1
mirror=http://deb.debian.org/debian
suite=bookworm
archs=() run_arch=""
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --cache) cache=$(realpath -m "$2"); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --app-tests) app_tests=1; shift ;;
    --no-tests) run_tests=0; shift ;;
    --mirror) mirror=$2; shift 2 ;;
    --run) run_arch=$2; shift 2; break ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    -*) echo "cross-check.sh: unknown option $1" >&2; exit 2 ;;
    *) archs+=("$1"); shift ;;
  esac
done
[ ${#archs[@]} -gt 0 ] || [ -n "$run_arch" ] || { echo "usage: cross-check.sh [OPTIONS] ARCH... (--help)" >&2; exit 2; }

skip() { echo "SKIP: $*" >&2; exit 77; }
say() { echo "[cross] $*" >&2; }
# qemu's name of ARCH's processor.
qemu_name() {
  case $1 in
    arm64) echo aarch64 ;; armhf|armel) echo arm ;; ppc64el) echo ppc64le ;; i386) echo i386 ;;
    amd64) echo x86_64 ;; *) dpkg-architecture -a"$1" -qDEB_HOST_GNU_CPU 2>/dev/null ;;
  esac
}

for tool in mmdebstrap dpkg-architecture dpkg-buildflags cmake gs python3 unshare; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
for arch in "${archs[@]}"; do
  [ "$arch" != "$(dpkg --print-architecture)" ] || skip "$arch is this machine's own architecture"
  triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null) || skip "no Debian architecture $arch"
  command -v "$triplet-g++" >/dev/null || skip "$triplet-g++ is missing (crossbuild-essential-$arch)"
  [ -e "/usr/share/binfmts/qemu-$(qemu_name "$arch")" ] && command -v "qemu-$(qemu_name "$arch")-static" >/dev/null ||
    skip "qemu-$(qemu_name "$arch")-static is missing (qemu-user-static)"
done
unshare --user --map-root-user --mount true 2>/dev/null || skip "no user namespaces here"

declare -A sysroots failed_tests
# emulated ARCH COMMAND...: COMMAND in ARCH's emulation namespace. Run by
# root, the namespace maps the users 0 to 65535 as they are (the tests run
# the application as nobody); else only the caller, as root.
emulated() {
  local arch=$1 inside pid gate status=0
  shift
  inside=("$0" --in-emulation "$(qemu_name "$arch")" "${sysroots[$arch]}" "$@")
  if [ "$(id -u)" -ne 0 ]; then
    unshare --user --map-root-user --mount --propagation private "${inside[@]}"
    return
  fi
  gate=$(mktemp -u) && mkfifo "$gate"
  unshare --user --mount --propagation private bash -c 'read -r _ <"$0" && exec "$@"' "$gate" "${inside[@]}" &
  pid=$!
  while [ "$(readlink /proc/$pid/ns/user)" = "$(readlink /proc/self/ns/user)" ]; do sleep 0.05; done
  echo "0 0 65536" >/proc/$pid/uid_map
  echo "0 0 65536" >/proc/$pid/gid_map
  echo go >"$gate"
  wait $pid || status=$?
  rm -f "$gate"
  return $status
}

if [ -n "$run_arch" ]; then
  sysroots[$run_arch]=$(cat "$build/$run_arch.sysroot") || { echo "no build of $run_arch in $build" >&2; exit 2; }
  emulated "$run_arch" "$@"
  exit
fi


mkdir -p "$build" "$cache/cross"
start=$SECONDS
declare -A took
# clock NAME COMMAND...: runs COMMAND, adds its seconds to NAME.
clock() {
  local name=$1 t=$SECONDS
  shift
  "$@"
  took[$name]=$(( ${took[$name]:-0} + SECONDS - t ))
}

# --- 1. Sysroots ---
# The libraries the package builds with: debian/control's -dev build
# dependencies, and the C and C++ libraries of build-essential.
sysroot_packages() {
  sed -n '/^Build-Depends:/,/^[A-Z][^:]*:/p' "$src/debian/control" | grep -v '^#' |
    sed -e 's/^Build-Depends://' -e 's/([^)]*)//g' -e 's/\[[^]]*\]//g' -e 's/<[^>]*>//g' | tr ',' '\n' |
    sed 's/|.*//; s/[[:space:]]//g' | grep -- '-dev$' || true
  printf '%s\n' libc6-dev libstdc++-12-dev
}
make_sysroot() {
  local arch=$1 var=$2 packages key dir
  packages=$(sysroot_packages | sort -u | paste -sd, -)
  key=$(printf '%s %s %s %s' "$suite" "$arch" "$mirror" "$packages" | sha256sum | cut -c1-16)
  dir=$cache/cross/sysroot-$suite-$arch-$key
  if [ ! -e "$dir/.complete" ]; then
    say "$arch: making the sysroot $dir ($packages)"
    rm -rf "$dir"
    mmdebstrap --variant=extract --architectures="$arch" --include="$packages" \
      --setup-hook=/usr/share/mmdebstrap/hooks/merged-usr/setup00.sh \
      "$suite" "$dir" "deb $mirror $suite main" "deb $mirror $suite-updates main" \
      "deb ${mirror%/debian}/debian-security $suite-security main" >"$dir.log" 2>&1 ||
      { tail -20 "$dir.log" >&2; rm -rf "$dir"; skip "mmdebstrap could not make the $arch sysroot (log: $dir.log)"; }
    # Links that name an absolute path would leave the sysroot.
    (cd "$dir" && find . -type l -lname '/*' | while read -r link; do
      target=$(readlink "$link")
      case $target in /proc/*|/dev/*) continue ;; esac
      ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" ".$target")" "$link"
    done)
    touch "$dir/.complete"
  fi
  printf -v "$var" '%s' "$dir"
}

# --- 2. Builds ---
# configure DIR ARCH CMAKE-ARG...: Debian's flags for ARCH, as the package.
configure() {
  local dir=$1 arch=$2 flags=()
  shift 2
  for f in CFLAGS CXXFLAGS CPPFLAGS LDFLAGS; do
    flags+=("$f=$(DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $f 2>/dev/null)")
  done
  # CMake reads CFLAGS and CXXFLAGS but not CPPFLAGS (debhelper adds them).
  env "${flags[@]}" bash -c 'export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"; exec "$@"' - \
    cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=None -DR2J_SANITIZE=OFF -DR2J_FUZZ_SECONDS=0 \
      -DR2J_PAPPL_CACHE="$cache" -DR2J_PAPPL_UNPACKED="$build/no-unpacked-pappl" "$@" >"$dir.configure.log" 2>&1 ||
    { tail -30 "$dir.configure.log" >&2; return 1; }
}
build_tree() {
  local dir=$1
  shift
  cmake --build "$dir" -j"$jobs" "$@" >"$dir.build.log" 2>&1 || { grep -E 'error|Error' "$dir.build.log" | head -30 >&2; return 1; }
}

native_arch=$(dpkg --print-architecture)
say "native ($native_arch): building the filter and the stand-in"
clock native configure "$build/native" "$native_arch" -DR2J_TESTS=OFF -DR2J_PRINTER_APP=OFF
clock native build_tree "$build/native" --target raster2jbig printer-standin ppd

for arch in "${archs[@]}"; do
  clock "$arch sysroot" make_sysroot "$arch" "sysroots[$arch]"
  # CMake keeps what it found of the compiler: another sysroot, a new tree.
  [ "$(cat "$build/$arch.sysroot" 2>/dev/null)" = "${sysroots[$arch]}" ] || rm -rf "${build:?}/$arch"
  echo "${sysroots[$arch]}" >"$build/$arch.sysroot"
  say "$arch: cross-building (log: $build/$arch.build.log)"
  clock "$arch build" configure "$build/$arch" "$arch" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/debian-cross.cmake" \
    -DR2J_CROSS_ARCH="$arch" -DCMAKE_SYSROOT="${sysroots[$arch]}" -DR2J_PRINTER_APP=ON
  clock "$arch build" build_tree "$build/$arch"
done

# --- 3. Tests under qemu ---
# The application's end-to-end tests that need no root-only machinery.
app_e2e='^(app_prints|app_sends_the_filters_bytes|app_ipp_everywhere|app_web_interface|app_fresh_account_starts_and_stops|app_printer_state|app_one_server_per_user)$'
# ctest_emulated ARCH LOG CTEST-ARG...: failed tests' names go into failed_tests.
ctest_emulated() {
  local arch=$1 log=$2 status=0 names
  shift 2
  emulated "$arch" bash -c 'cd "$1" && shift && exec ctest --output-on-failure "$@"' - "$build/$arch" -j"$jobs" "$@" \
    >"$log" 2>&1 || status=$?
  grep -E '^[0-9]+% tests passed' "$log" | sed "s/^/[cross] $arch: /" >&2 || true
  [ $status -eq 0 ] && return 0
  names=$(sed -n '/(Skipped)$\|(Disabled)$/d; s/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' "$log" | tr '\n' ' ')
  failed_tests[$arch]+="${names:-ctest exited with $status} "
}
if [ $run_tests -eq 1 ]; then
  for arch in "${archs[@]}"; do
    failed_tests[$arch]=""
    say "$arch: the build daemon's tests under qemu (log: $build/$arch.tests.log)"
    clock "$arch tests" ctest_emulated "$arch" "$build/$arch.tests.log" -L buildd
    if [ $app_tests -eq 1 ]; then
      say "$arch: the application's end-to-end tests under qemu (log: $build/$arch.app-tests.log)"
      clock "$arch tests" ctest_emulated "$arch" "$build/$arch.app-tests.log" -R "$app_e2e"
    fi
  done
fi

# --- 4. The filter's output, here and under qemu ---
work=$build/jobs
rm -rf "$work"
mkdir -p "$work"
# Pages to print: the sample, rendered as 8-bit gray by Ghostscript for
# each paper size and resolution a job needs.
render() {
  local name=$1 paper=$2 res=$3
  gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pgmraw -r"$res" -sPAPERSIZE="$paper" -dFIXEDMEDIA -dPDFFitPage \
    -sOutputFile="$work/$name-%d.pgm" "$src/tests/e2e/sample.pdf"
}
# raster OUT ORDER(big|little) COMPRESSED(0|1) SPACE(sw|k) DPI-X PGM...
raster() {
  python3 - "$@" <<'PY'
import re, struct, sys
out, order, packed, space, xdpi, pgms = sys.argv[1], sys.argv[2], sys.argv[3] == "1", sys.argv[4], int(sys.argv[5]), sys.argv[6:]
e = ">" if order == "big" else "<"
def pgm(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:  # P5 width height maxval, then one space
        while data[at:at + 1].isspace() or data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1 if data[at:at + 1] == b"#" else at + 1
        start = at
        while not data[at:at + 1].isspace(): at += 1
        fields.append(data[start:at])
    return int(fields[1]), int(fields[2]), data[at + 1:]
def header(w, h):
    b = bytearray(1796)  # cups_page_header2_t
    struct.pack_into(e + "II", b, 276, xdpi, 600)                        # HWResolution
    struct.pack_into(e + "II", b, 352, w * 72 // xdpi, h * 72 // 600)    # PageSize
    struct.pack_into(e + "IIII", b, 372, w, h, 0, 8)                     # cupsWidth, cupsHeight, cupsMediaType, cupsBitsPerColor
    struct.pack_into(e + "IIII", b, 388, 8, w, 0, 3 if space == "k" else 18)  # bits per pixel, bytes per line, order, space
    struct.pack_into(e + "I", b, 420, 1)                                 # cupsNumColors
    return bytes(b)
RUNS = re.compile(rb"(.)\1*", re.S)
def packbits(row):  # CUPS raster v2: 1..128 repeated pixels, or 2..128 different ones
    out, single = bytearray(), bytearray()
    def literal():
        if len(single) == 1: out.extend((0, single[0]))
        elif single: out.append(257 - len(single)); out.extend(single)
        single.clear()
    for m in RUNS.finditer(row):
        n = m.end() - m.start()
        if n == 1:
            single.append(row[m.start()])
            if len(single) == 128: literal()
            continue
        literal()
        while n:
            k = min(n, 128); out.extend((k - 1, row[m.start()])); n -= k
    literal()
    return bytes(out)
with open(out, "wb") as f:
    sync = b"RaS2" if packed else b"RaS3"
    f.write(sync if order == "big" else sync[::-1])
    for path in pgms:
        w, h, pixels = pgm(path)
        if space == "k": pixels = bytes(255 - p for p in pixels)
        f.write(header(w, h))
        for y in range(h):
            row = pixels[y * w:(y + 1) * w]
            f.write(b"\0" + packbits(row) if packed else row)  # no repeated lines
PY
}
say "rendering the sample and making the rasters"
clock rasters render a4 a4 600
clock rasters render a4-1200 a4 1200x600
clock rasters render letter letter 600
clock rasters render a5 a5 600
clock rasters raster "$work/a4-big.ras" big 1 sw 600 "$work"/a4-1.pgm "$work"/a4-2.pgm
clock rasters raster "$work/a4-little.ras" little 1 sw 600 "$work"/a4-1.pgm "$work"/a4-2.pgm
clock rasters raster "$work/a4-big-plain.ras" big 0 sw 600 "$work"/a4-1.pgm "$work"/a4-2.pgm
clock rasters raster "$work/a4-little-plain.ras" little 0 sw 600 "$work"/a4-1.pgm "$work"/a4-2.pgm
clock rasters raster "$work/a4-black.ras" little 1 k 600 "$work"/a4-2.pgm
clock rasters raster "$work/a4-three.ras" big 1 sw 600 "$work"/a4-1.pgm "$work"/a4-2.pgm "$work"/a4-1.pgm
clock rasters raster "$work/a4-1200.ras" little 1 sw 1200 "$work"/a4-1200-2.pgm
clock rasters raster "$work/letter.ras" big 1 sw 600 "$work"/letter-2.pgm
clock rasters raster "$work/a5.ras" little 1 sw 600 "$work"/a5-1.pgm "$work"/a5-2.pgm
rm -f "$work"/*.pgm

# NAME|RASTER|COPIES|OPTIONS|ON-THE-COMMAND-LINE
cases=(
  "A4, the defaults, big-endian, compressed|a4-big|1||"
  "the same, little-endian|a4-little|1||"
  "big-endian, not compressed|a4-big-plain|1||"
  "little-endian, not compressed|a4-little-plain|1||"
  "8-bit black (K), turned over|a4-black|1||"
  "darkness1 (the fine screen, lightest)|a4-big|1|GammaDarkness=darkness1|"
  "darkness3|a4-little|1|GammaDarkness=darkness3|"
  "darkness5 (darkest)|a4-big|1|GammaDarkness=darkness5|"
  "scale 50%|a4-little|1|ZEBUScale=50%|"
  "scale 70%, darkness2|a4-big|1|ZEBUScale=70% GammaDarkness=darkness2|"
  "scale 120%|a4-little|1|ZEBUScale=120%|"
  "scale 150%, darkness4|a4-big|1|ZEBUScale=150% GammaDarkness=darkness4|"
  "duplex long edge, three pages|a4-three|1|Duplex=DuplexNoTumble|"
  "duplex short edge, 2 collated copies|a4-three|2|Duplex=DuplexTumble Collate=True|"
  "3 copies, collated|a4-big|3|Collate=True|"
  "3 copies, by the printer|a4-little|3|Collate=False|"
  "media Thick|a4-big|1|MediaType=Thick|"
  "media Envelope|a4-big|1|MediaType=Envelope|"
  "A5|a5|1|PageSize=A5|"
  "Letter|letter|1|PageSize=Letter|"
  "1200 x 600 dpi|a4-1200|1|Quality=1200*600dpi|"
  "1200 x 600 dpi at 90%|a4-1200|1|Quality=1200*600dpi ZEBUScale=90%|"
  "a raster named on the command line|a4-little|1||file"
)
# run_filter OUT-DIR SPOOL RASTER COPIES OPTIONS NAMED RUNNER...: the case's
# job through the filter, as CUPS runs it (back and side channel on
# /dev/null: nothing answers). The spool directory's name is in the log, so
# each case has one of its own, the same for every architecture.
run_filter() {
  local out=$1 spool=$2 raster=$3 copies=$4 options=$5 named=$6
  shift 6
  rm -rf "$spool" && mkdir -p "$spool" "$out"
  local args=(57 user title "$copies" "$options")
  local input=$work/$raster.ras
  [ -n "$named" ] && { args+=("$input"); input=/dev/null; }
  env -i PATH=/usr/bin:/bin LANG=en_US.UTF-8 CHARSET=utf-8 PRINTER=testq CONTENT_TYPE=application/vnd.cups-raster \
    FINAL_CONTENT_TYPE=application/vnd.cups-raster DEVICE_URI=socket://127.0.0.1:9100 SOFTWARE=CUPS/2.4.2 \
    PPD="$build/native/ppd/r2jbig.ppd" RASTER2JBIG_SPOOLDIR="$spool/" TMPDIR="$spool" CUPS_SERVER="$spool/no-cupsd.sock" \
    "$@" "${args[@]}" <"$input" >"$out/wire" 2>"$out/log" 3</dev/null 4</dev/null || true
  echo $? >"$out/status"
  ls -A "$spool" >"$out/left"
}
# compare_case I: case I here and on every ARCH; each verdict in a file.
compare_case() {
  local i=$1 name raster copies options named arch v spool=$work/spool-$1
  IFS='|' read -r name raster copies options named <<<"${cases[$i - 1]}"
  run_filter "$work/native/$i" "$spool" "$raster" "$copies" "$options" "$named" \
    bash -c 'exec -a testq "$@"' - "$build/native/filter/raster2jbig"
  (cd "$work/native/$i" && mkdir pages && "$build/native/tools/printer-standin" --pbm --out pages - <wire >standin 2>&1) || true
  for arch in "${archs[@]}"; do
    run_filter "$work/$arch/$i" "$spool" "$raster" "$copies" "$options" "$named" \
      "qemu-$(qemu_name "$arch")-static" -L "${sysroots[$arch]}" -0 testq "$build/$arch/filter/raster2jbig"
    local differ=()
    for part in wire log status left; do
      cmp -s "$work/native/$i/$part" "$work/$arch/$i/$part" || differ+=("$part")
    done
    v=same
    [ ${#differ[@]} -eq 0 ] || v="DIFFERS($(IFS=,; echo "${differ[*]}"))"
    # The stand-in of ARCH decodes the native stream to the same pages.
    (cd "$work/$arch/$i" && mkdir pages && qemu-"$(qemu_name "$arch")"-static -L "${sysroots[$arch]}" \
      "$build/$arch/tools/printer-standin" --pbm --out pages - <../../native/$i/wire >standin 2>&1) || true
    { cmp -s "$work/native/$i/standin" "$work/$arch/$i/standin" &&
      diff -r "$work/native/$i/pages" "$work/$arch/$i/pages" >/dev/null; } || v="$v, stand-in DIFFERS"
    [ "$(cat "$work/native/$i/status")" = 0 ] && [ -s "$work/native/$i/wire" ] ||
      v="native run failed (status $(cat "$work/native/$i/status"))"
    echo "$v" >"$work/$arch/$i/verdict"
    [ "$v" = same ] && rm -rf "$work/$arch/$i/pages"
  done
  # The decoded pages are kept where they differ.
  grep -qvx same "$work"/*/"$i"/verdict 2>/dev/null || rm -rf "$work/native/$i/pages"
}
say "the filter on ${#cases[@]} jobs, here and under qemu for ${archs[*]}"
jobs_start=$SECONDS
for i in $(seq 1 ${#cases[@]}); do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  compare_case "$i" &
done
wait
took[jobs]=$((SECONDS - jobs_start))
rm -f "$work"/*.ras
declare -A verdict
for i in $(seq 1 ${#cases[@]}); do
  for arch in "${archs[@]}"; do verdict[$arch,$i]=$(cat "$work/$arch/$i/verdict" 2>/dev/null || echo "not run"); done
done

# --- The table ---
bad=0
printf '\n%-46s' "job (filter output vs $native_arch)"
for arch in "${archs[@]}"; do printf ' %-10s' "$arch"; done
printf '\n'
i=0
for c in "${cases[@]}"; do
  i=$((i + 1))
  printf '%-46s' "${c%%|*}"
  for arch in "${archs[@]}"; do
    printf ' %-10s' "${verdict[$arch,$i]}"
    [ "${verdict[$arch,$i]}" = same ] || bad=1
  done
  printf '\n'
done
if [ $run_tests -eq 1 ]; then
  printf '%-46s' "tests (ctest -L buildd$([ $app_tests -eq 1 ] && echo ', app e2e'))"
  for arch in "${archs[@]}"; do
    if [ -z "${failed_tests[$arch]}" ]; then printf ' %-10s' passed; else printf ' %-10s' FAILED; bad=1; fi
  done
  printf '\n'
  for arch in "${archs[@]}"; do
    [ -z "${failed_tests[$arch]}" ] || echo "$arch: failed: ${failed_tests[$arch]}"
  done
fi
printf '\nseconds:'
while read -r k; do printf ' %s %s,' "$k" "${took[$k]}"; done < <(printf '%s\n' "${!took[@]}" | sort)
printf ' in all %s\n' $((SECONDS - start))
exit $bad
