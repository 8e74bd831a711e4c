#!/usr/bin/env bash
# Whole-filter benchmark: CPU time and peak memory of raster2jbig on a real
# eight-page A4 job, side by side with JBIG-KIT's pbmtojbg encoding the very
# same bitmaps; the filter's page coder against libjbig's jbg_enc_out on
# those bitmaps (Google Benchmark); and, with --baseline, the filter against
# the filter of another revision.
#
# usage: bench/filter_benchmark.sh [--quick] [--baseline REV]
#
#   --quick          only the two default jobs (600 dpi and 1200 x 600 dpi)
#   --baseline REV   also times the filter built from git revision REV (e.g.
#                    the last one before the page coder) on the default jobs
#
# Environment:
#   REPEATS=N            measurements per case, the minimum counts (default 3)
#   R2J_BENCH_BUILD=DIR  build directory (default build-perf)
#   R2J_BENCH_WORK=DIR   scratch directory for the document, the rasters
#                        (about 850 MB) and the outputs
#                        (default ${TMPDIR:-/tmp}/r2j-filter-bench)
#
# What it does:
#  1. Installs what is missing (the project's packages, plus time), then
#     builds the filter, the PPD and printer-standin in Release, without
#     sanitizers.
#  2. Makes the document: bench/bench_document.ps (text, small print, line
#     art, gray fills, gradients, a photo-like image, an almost empty page;
#     fully deterministic) through ps2pdf.
#  3. Renders it with cups-filters and the project's PPD to 8-bit gray raster
#     (colour space 18, checked) at 600 dpi and at 1200 x 600 dpi.
#  4. For each case, REPEATS times: runs the filter as CUPS would (argv
#     "queue 57 user title 1 OPTIONS", PPD in the environment, page files in
#     a private spool directory, no CUPS server, fds 3 and 4 on /dev/null so
#     every drain returns at once) under /usr/bin/time for user+sys CPU and
#     peak RSS; has printer-standin check the wire and write each page's
#     JBIG1 data as received (--bie), decodes those to PBM with jbgtopbm
#     (the width is the filter's, padded to a multiple of 8) and times
#     pbmtojbg on those PBMs with the filter's own coding parameters: -q (no
#     differential layers) -s L0 -m 8 -o 3 -p 28,
#     L0 by the filter's rule (128 for A4). pbmtojbg's output must equal the
#     filter's page file byte for byte, which proves the parameters are the
#     same.
#  5. Prints, per case, the minimum CPU of each side, their ratio against
#     its target and the peak RSS against its limit.
#  6. Runs jbig_coder_bench (bench/jbig_coder_bench.cpp) on the pages of the
#     two default jobs: the page coder and libjbig (its static archive) on
#     each page and on all eight, checked byte for byte first.
#  7. With --baseline REV: builds REV's filter (git archive, Release) and
#     times it beside this one on the two default jobs.
#
# Cases and targets: default settings (darkness 0, 100 %) at 600 dpi and at
# 1200 x 600: ratio <= 1.10; darkness 1-5 and scale 50 %..150 %: ratio <=
# 1.25. Peak RSS: at most 1 MB above the filter's floor, its peak on a job
# without pages (the shared libraries libcups brings, about 8.5 MB on Debian
# 12), at both resolutions (MB = 10^6 bytes). The page coder: at least 2x
# libjbig's speed on all eight pages, 4x on the text pages (1 and 2). The
# baseline: this filter at least 1.8x faster. Exit status 1 when a target is
# missed, 2 on a broken run.
#
# Measure on an otherwise idle machine: the minimum of REPEATS runs filters
# out most noise, not a parallel build.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

QUICK=0 BASELINE=
while (($#)); do
  case "$1" in
    --quick) QUICK=1 ;;
    --baseline) BASELINE=${2:?--baseline needs a revision}; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
REPEATS=${REPEATS:-3}
BUILD=${R2J_BENCH_BUILD:-$ROOT/build-perf}
WORK=${R2J_BENCH_WORK:-${TMPDIR:-/tmp}/r2j-filter-bench}

source scripts/deps.sh
ensure_packages time python3

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DR2J_TESTS=OFF -DR2J_SANITIZE=OFF -DR2J_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" -j2 --target raster2jbig ppd printer-standin jbig_coder_bench >/dev/null
FILTER=$BUILD/filter/raster2jbig
CODER_BENCH=$BUILD/bench/jbig_coder_bench
STANDIN=$BUILD/tools/printer-standin
PPD=$BUILD/ppd/r2jbig.ppd

mkdir -p "$WORK"
ps2pdf bench/bench_document.ps "$WORK/doc.pdf"

if [ -n "$BASELINE" ]; then
  rev=$(git rev-parse --verify "$BASELINE^{commit}") || { echo "no such revision: $BASELINE" >&2; exit 2; }
  rm -rf "$WORK/baseline-src"
  mkdir -p "$WORK/baseline-src"
  git archive "$rev" | tar -x -C "$WORK/baseline-src"
  cmake -S "$WORK/baseline-src" -B "$WORK/baseline-build" -DCMAKE_BUILD_TYPE=Release -DR2J_TESTS=OFF \
    -DR2J_SANITIZE=OFF -DR2J_PRINTER_APP=OFF >/dev/null
  cmake --build "$WORK/baseline-build" -j2 --target raster2jbig >/dev/null
  BASELINE_FILTER=$WORK/baseline-build/filter/raster2jbig
  echo "baseline: the filter of ${rev:0:12}"
fi

# 8-bit, one-channel gray in colour space 18, or the numbers mean nothing.
check_raster() {
  python3 - "$1" <<'EOF'
import struct, sys
with open(sys.argv[1], "rb") as f:
    head = f.read(4 + 256 + 37 * 4)
order = {b"RaS3": ">", b"3SaR": "<", b"RaS2": ">", b"2SaR": "<"}.get(head[:4])
if order is None or head[:4] in (b"RaS2", b"2SaR"):
    sys.exit(f"{sys.argv[1]}: not an uncompressed v3 CUPS raster ({head[:4]!r})")
f = struct.unpack_from(order + "37I", head, 4 + 256)
width, height, bpc, bpp, bpl, space = f[29], f[30], f[32], f[33], f[34], f[36]
if (bpc, bpp, space) != (8, 8, 18) or bpl != width:
    sys.exit(f"{sys.argv[1]}: {bpc} bits per colour, {bpp} per pixel, colour space {space}")
print(f"{width} x {height}, 8-bit gray, colour space 18")
EOF
}

declare -A RASTER
render() {  # name, extra cupsfilter options...
  local name=$1; shift
  RASTER[$name]=$WORK/doc-$name.ras
  cupsfilter -p "$PPD" -m application/vnd.cups-raster "$@" "$WORK/doc.pdf" >"${RASTER[$name]}" 2>"$WORK/cupsfilter-$name.log" ||
    { echo "cupsfilter failed, see $WORK/cupsfilter-$name.log" >&2; exit 2; }
  printf '%-8s raster: %s\n' "$name" "$(check_raster "${RASTER[$name]}")" || exit 2
}
render 600
render 1200x600 -o 'Quality=1200*600dpi'

# The filter's stripe height rule.
stripe_rows() { local r=$(($1 / 35)); ((r > 128)) && r=128; ((r < 2)) && r=2; echo $r; }

# One run of the filter (RUN_FILTER, default FILTER); prints "cpu_seconds peak_kib".
run_filter() {  # raster options outdir
  local out=$3
  rm -rf "$out/spool"; mkdir -p "$out/spool"
  PPD=$PPD RASTER2JBIG_SPOOLDIR=$out/spool CUPS_SERVER=/nonexistent \
    /usr/bin/time -f '%U %S %M' -o "$out/time" \
    bash -c 'exec -a queue "$0" 57 user title 1 "$1"' "${RUN_FILTER:-$FILTER}" "$2" \
    <"$1" >"$out/wire.new" 2>"$out/log" 3</dev/null 4</dev/null
  if grep -q '^ERROR' "$out/log" || ! tail -c 16 "$out/wire.new" | grep -q 'Event=EndOfJob;'; then
    echo "the filter failed, see $out/log" >&2; exit 2
  fi
  if [ -f "$out/wire" ]; then
    cmp -s "$out/wire" "$out/wire.new" || { echo "the filter's output changed between runs" >&2; exit 2; }
  else
    mv "$out/wire.new" "$out/wire"
  fi
  awk '{ printf "%.2f %d\n", $1 + $2, $3 }' "$out/time"
}

# The page files of the wire (job1-page001.jbg, ...) and each as PBM, for
# pbmtojbg. The stand-in checks the whole wire on the way.
extract_pages() {  # outdir
  local out=$1 jbg
  rm -rf "$out/pages"; mkdir -p "$out/pages"
  "$STANDIN" --bie "$out/pages" "$out/wire" >"$out/standin.log" ||
    { echo "printer-standin refused the wire, see $out/standin.log" >&2; exit 2; }
  for jbg in "$out"/pages/job*-page*[0-9].jbg; do
    jbgtopbm "$jbg" "${jbg%.jbg}.pbm"
  done
}

# pbmtojbg over all pages of the case in one timed run; prints cpu_seconds.
run_pbmtojbg() {  # outdir
  local out=$1 pbm args=()
  for pbm in "$out"/pages/*.pbm; do
    local magic width height rows
    read -r magic width height _ < <(head -c 64 "$pbm" | tr -c '0-9P' ' ')
    [[ $magic == P4 && $height =~ ^[0-9]+$ ]] || { echo "$pbm: not a PBM" >&2; exit 2; }
    rows=$(stripe_rows "$height")
    args+=("$rows" "$pbm")
  done
  /usr/bin/time -f '%U %S' -o "$out/time.enc" bash -c '
    while (($#)); do
      pbmtojbg -q -s "$1" -m 8 -o 3 -p 28 "$2" "${2%.pbm}.enc.jbg" || exit 1
      shift 2
    done' _ "${args[@]}"
  awk '{ printf "%.2f\n", $1 + $2 }' "$out/time.enc"
}

check_same_bie() {  # outdir
  local jbg
  for jbg in "$1"/pages/job*-page*[0-9].jbg; do
    cmp -s "$jbg" "${jbg%.jbg}.enc.jbg" ||
      { echo "pbmtojbg's BIE differs from the filter's page file $jbg: not the same parameters" >&2; exit 2; }
  done
}

# The filter's floor: its peak on a job without pages.
mkdir -p "$WORK/case-empty/spool"
: >"$WORK/empty.ras"
PPD=$PPD RASTER2JBIG_SPOOLDIR=$WORK/case-empty/spool CUPS_SERVER=/nonexistent \
  /usr/bin/time -f '%M' -o "$WORK/case-empty/time" bash -c 'exec -a queue "$0" 57 user title 1 ""' "$FILTER" \
  <"$WORK/empty.ras" >/dev/null 2>&1 3</dev/null 4</dev/null
FLOOR_KIB=$(cat "$WORK/case-empty/time")
LIMIT=$(awk -v k="$FLOOR_KIB" 'BEGIN { printf "%.1f", k * 1024 / 1e6 + 1 }')
printf '\nthe filter on a job without pages: peak %.1f MB; limit for every case: %s MB\n' \
  "$(awk -v k="$FLOOR_KIB" 'BEGIN { print k * 1024 / 1e6 }')" "$LIMIT"

MISSED=0
printf '\n%-24s %9s %9s %7s %7s %9s %7s\n' case filter_s pbmtojbg ratio target peak_MB limit
bench_case() {  # name raster options ratio_target mb_limit
  local name=$1 ras=$2 opts=$3 target=$4 limit=$5 out=$WORK/case-${1// /-}
  rm -rf "$out"; mkdir -p "$out"
  local best_f="" best_e="" peak=0 r f kib e res
  for ((r = 0; r < REPEATS; r++)); do
    res=$(run_filter "$ras" "$opts" "$out")
    read -r f kib <<<"$res"
    ((kib > peak)) && peak=$kib
    if ((r == 0)); then extract_pages "$out"; fi
    e=$(run_pbmtojbg "$out")
    if ((r == 0)); then check_same_bie "$out"; fi
    best_f=$(awk -v a="$f" -v b="$best_f" 'BEGIN { print (b == "" || a < b) ? a : b }')
    best_e=$(awk -v a="$e" -v b="$best_e" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  local verdict
  verdict=$(awk -v f="$best_f" -v e="$best_e" -v t="$target" -v k="$peak" -v l="$limit" 'BEGIN {
    ratio = f / e; mb = k * 1024 / 1e6
    ok = (ratio <= t && mb <= l) ? "ok" : "MISSED"
    printf "%9.2f %9.2f %7.3f %7.2f %9.1f %7.1f  %s", f, e, ratio, t, mb, l, ok }')
  printf '%-24s %s\n' "$name" "$verdict"
  [[ $verdict == *MISSED ]] && MISSED=1
  return 0
}

bench_case "600dpi default" "${RASTER[600]}" "" 1.10 "$LIMIT"
bench_case "1200x600 default" "${RASTER[1200x600]}" "Quality=1200*600dpi" 1.10 "$LIMIT"
if ((!QUICK)); then
  for d in 1 2 3 4 5; do
    bench_case "600dpi darkness$d" "${RASTER[600]}" "GammaDarkness=darkness$d" 1.25 "$LIMIT"
  done
  for d in 1 2 3 4 5; do
    bench_case "1200x600 darkness$d" "${RASTER[1200x600]}" "Quality=1200*600dpi GammaDarkness=darkness$d" 1.25 "$LIMIT"
  done
  for s in 50 60 70 80 90 110 120 130 140 150; do
    bench_case "600dpi scale$s%" "${RASTER[600]}" "ZEBUScale=$s%" 1.25 "$LIMIT"
  done
  for s in 50 60 70 80 90 110 120 130 140 150; do
    bench_case "1200x600 scale$s%" "${RASTER[1200x600]}" "Quality=1200*600dpi ZEBUScale=$s%" 1.25 "$LIMIT"
  done
fi
echo "(CPU: user + sys seconds for the whole 8-page job, minimum of $REPEATS runs; outputs in $WORK)"

# The page coder against libjbig on the default jobs' pages.
coder_case() {  # name outdir
  local out=$2 json=$2/coder.json
  "$CODER_BENCH" --benchmark_min_time=0.3 --benchmark_format=json "$out"/pages/job*-page*[0-9].pbm >"$json" ||
    { echo "jbig_coder_bench failed on $1" >&2; exit 2; }
  python3 - "$1" "$json" <<'EOF'
import json, sys
name, path = sys.argv[1], sys.argv[2]
ms = {}
for b in json.load(open(path))["benchmarks"]:
    coder, page = b["name"].split("/", 1)
    ms.setdefault(page, {})[coder] = b["cpu_time"] if b["time_unit"] == "ms" else b["cpu_time"] / 1e6
missed = False
print(f"\n{name}: the page coder against libjbig's jbg_enc_out (ms of CPU)")
print(f"{'page':<20} {'ours':>8} {'libjbig':>8} {'speed-up':>9} {'target':>7}")
for page in sorted(ms):
    text = page.endswith(("page001.pbm", "page002.pbm"))
    target = 4.0 if text else 2.0 if page == "all" else None
    ratio = ms[page]["libjbig"] / ms[page]["ours"]
    ok = target is None or ratio >= target
    missed |= not ok
    shown = f"{target:.1f}" if target else ""
    print(f"{page:<20} {ms[page]['ours']:8.1f} {ms[page]['libjbig']:8.1f} {ratio:9.2f} {shown:>7}  {'' if ok else 'MISSED'}")
sys.exit(1 if missed else 0)
EOF
}
coder_case "600dpi default" "$WORK/case-600dpi-default" || MISSED=1
coder_case "1200x600 default" "$WORK/case-1200x600-default" || MISSED=1

# This filter against the baseline's on the default jobs.
if [ -n "$BASELINE" ]; then
  printf '\n%-24s %9s %9s %9s %9s %9s\n' case filter_s base_s speed-up peak_MB base_MB
  for c in "600dpi default|${RASTER[600]}|" "1200x600 default|${RASTER[1200x600]}|Quality=1200*600dpi"; do
    IFS='|' read -r name ras opts <<<"$c"
    out=$WORK/baseline-${name// /-}
    mkdir -p "$out"
    best_f="" best_b="" kib_f=0 kib_b=0
    for ((r = 0; r < REPEATS; r++)); do
      read -r f k <<<"$(run_filter "$ras" "$opts" "$out")"
      ((k > kib_f)) && kib_f=$k
      rm -f "$out/wire"
      read -r b k <<<"$(RUN_FILTER=$BASELINE_FILTER run_filter "$ras" "$opts" "$out")"
      ((k > kib_b)) && kib_b=$k
      rm -f "$out/wire"
      best_f=$(awk -v a="$f" -v b="$best_f" 'BEGIN { print (b == "" || a < b) ? a : b }')
      best_b=$(awk -v a="$b" -v b="$best_b" 'BEGIN { print (b == "" || a < b) ? a : b }')
    done
    verdict=$(awk -v f="$best_f" -v b="$best_b" -v kf="$kib_f" -v kb="$kib_b" 'BEGIN {
      s = b / f; printf "%9.2f %9.2f %9.2f %9.1f %9.1f  %s", f, b, s, kf * 1024 / 1e6, kb * 1024 / 1e6, (s >= 1.8 ? "ok" : "MISSED") }')
    printf '%-24s %s\n' "$name" "$verdict"
    [[ $verdict == *MISSED ]] && MISSED=1
  done
fi
exit $MISSED
