#!/usr/bin/env bash
# The printer application against the filter on the same job: CPU time and
# memory of one eight-page A4 PWG raster job (600 dpi, 8-bit gray, made from
# bench/bench_document.ps) printed through zebu-printer-app to a file://
# device, and run through raster2jbig as CUPS would.
#
# usage: bench/app_benchmark.sh
#
# Environment:
#   REPEATS=N            jobs per side, the minimum CPU counts (default 3)
#   R2J_BENCH_BUILD=DIR  Release build directory (default build-perf-app)
#
# Figures:
#   filter CPU   user+sys of the raster2jbig process (/usr/bin/time)
#   app CPU      user+sys the server process spent on the job: its
#                /proc/PID/stat times before the job and after it ended
#                (IPP, PWG decoding and the job layer; the client not counted)
#   filter peak  peak RSS of the filter process
#   app per job  the server's peak RSS (VmHWM) after the jobs minus its RSS
#                when idle before the first: what a job adds
# Targets: app CPU <= 1.2 x filter CPU; app per job <= filter peak + 8 MB.
# Exit status 1 when a target is missed, 2 on a broken run.
# Run it on an otherwise idle machine; it is not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
REPEATS=${REPEATS:-3}
BUILD=${R2J_BENCH_BUILD:-$ROOT/build-perf-app}
source scripts/deps.sh
ensure_packages

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DR2J_TESTS=OFF -DR2J_PRINTER_APP=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target zebu-printer-app raster2jbig printer-standin >/dev/null
[ -f "$BUILD/ppd/r2jbig.ppd" ] || cmake --build "$BUILD" -j"$(nproc)" >/dev/null

source tests/e2e/app_lib.sh
app_init "$BUILD/app/zebu-printer-app" "$BUILD/tools/printer-standin"
trap 'set +e; app_cleanup' EXIT  # a stopped server's status must not end the run
cd "$APP_DIR"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -dcupsColorSpace=18 -dcupsBitsPerColor=8 -r600 -sPAPERSIZE=a4 \
  -dFIXEDMEDIA -sOutputFile=doc.pwg "$ROOT/bench/bench_document.ps" 2>/dev/null || { echo "gs failed" >&2; exit 2; }
mkdir -p prn spool-filter && chmod 777 prn

ticks=$(getconf CLK_TCK)
cpu_of() { awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$1/stat"; }
rss_kb() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }

best_filter=""; filter_peak=0
for i in $(seq "$REPEATS"); do
  read -r cpu rss < <(PPD=$BUILD/ppd/r2jbig.ppd RASTER2JBIG_SPOOLDIR=$APP_DIR/spool-filter /usr/bin/time -f '%U %S %M' \
    "$BUILD/filter/raster2jbig" 7 bench doc 1 "GammaDarkness=darkness3" doc.pwg 2>&1 >/dev/null 3</dev/null 4</dev/null |
    tail -n 1 | awk '{ printf "%.3f %d\n", $1 + $2, $3 }')
  [ -z "$best_filter" ] || awk -v a="$cpu" -v b="$best_filter" 'BEGIN { exit !(a < b) }' && best_filter=$cpu
  [ "$rss" -gt "$filter_peak" ] && filter_peak=$rss
done

app_start_server
app_add_printer bench "file://$APP_DIR/prn"
idle=$(rss_kb "$APP_PID" VmRSS)
best_app=""
for i in $(seq "$REPEATS"); do
  before=$(cpu_of "$APP_PID")
  app_print bench "$APP_DIR/doc.pwg" image/pwg-raster "integer print-darkness 0"
  app_wait_job bench "$APP_JOB"
  [ "$APP_STATE" = completed ] || { echo "job $APP_JOB ended $APP_STATE" >&2; exit 2; }
  after=$(cpu_of "$APP_PID")
  cpu=$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.3f", a - b }')
  [ -z "$best_app" ] || awk -v a="$cpu" -v b="$best_app" 'BEGIN { exit !(a < b) }' && best_app=$cpu
  rm -f prn/*
done
hwm=$(rss_kb "$APP_PID" VmHWM)
per_job=$((hwm - idle))

ratio=$(awk -v a="$best_app" -v f="$best_filter" 'BEGIN { printf "%.2f", a / f }')
printf 'eight A4 pages, 600 dpi gray, darkness level 3, minimum of %d jobs\n' "$REPEATS"
printf '  filter CPU   %6.2f s     peak RSS %6.1f MB\n' "$best_filter" "$(awk -v k="$filter_peak" 'BEGIN { print k / 1000 }')"
printf '  app CPU      %6.2f s     idle RSS %6.1f MB, peak %6.1f MB, per job %6.1f MB\n' "$best_app" \
  "$(awk -v k="$idle" 'BEGIN { print k / 1000 }')" "$(awk -v k="$hwm" 'BEGIN { print k / 1000 }')" \
  "$(awk -v k="$per_job" 'BEGIN { print k / 1000 }')"
printf '  CPU ratio app / filter %s (target <= 1.20); per job minus filter peak %.1f MB (target <= 8)\n' "$ratio" \
  "$(awk -v a="$per_job" -v f="$filter_peak" 'BEGIN { print (a - f) / 1000 }')"
status=0
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.20) }' || status=1
[ $((per_job - filter_peak)) -le 8000 ] || status=1
exit $status
