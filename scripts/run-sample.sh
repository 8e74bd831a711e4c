#!/bin/bash
# Builds raster2jbig and prints the bundled sample PDF through the real chain:
# a private CUPS scheduler with the project's PPD and filter, sending to
# printer-standin, which plays the printer. Leaves a PNG of every printed
# page in ./sample-output/ and prints one line per page.
#
# Usage (as root, from anywhere):  scripts/run-sample.sh [lp options...]
#   e.g. scripts/run-sample.sh -o Duplex=DuplexNoTumble -n 2
# Installs the Debian packages it needs when they are missing.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
out=$PWD/sample-output
source "$repo/tests/e2e/lib.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "run-sample.sh needs root: it installs packages and runs a private cupsd (try: sudo $0)" >&2
  exit 1
fi

if [ -z "${E2E_IN_NAMESPACE:-}" ]; then
  e2e_install_packages cmake make g++ pkg-config libcups2-dev libcupsimage2-dev libjbig-dev \
    libpng-dev libgtest-dev jbigkit-bin "${E2E_CUPS_PACKAGES[@]}"
  echo "== building (Release, in build/)"
  cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=Release -DR2J_SANITIZE=OFF >/dev/null &&
    cmake --build "$repo/build" -j2 --target raster2jbig printer-standin ppd >/dev/null ||
    { echo "the build failed" >&2; exit 1; }
fi
e2e_enter_namespace "$0" "$@"  # the rest runs in a private mount namespace

E2E_STANDIN=$repo/build/tools/printer-standin
trap 'e2e_cleanup' EXIT
trap 'exit 143' TERM INT
rm -rf "$out" && mkdir -p "$out"

echo "== printing tests/e2e/sample.pdf ${*:-}"
e2e_start_cupsd "$repo/build/filter/raster2jbig"
e2e_start_standin printer --out "$out"
e2e_add_queue r2j "$repo/build/ppd/r2jbig.ppd" "$E2E_STANDIN_PORT" 2>/dev/null
e2e_print r2j "$repo/tests/e2e/sample.pdf" "$@"
e2e_wait_job "$E2E_JOB" r2j
e2e_wait_line "$E2E_DIR/printer.log" "^job 1 end "

log=$E2E_DIR/printer.log
sed -n 's/^job 1 header /job header: /p' "$log"
awk '$1 == "job" && $3 == "page" {
       for (i = 5; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = substr($i, length(kv[1]) + 2) }
       printf "page %s: %s, %sx%s px, %s bytes of JBIG1, %s black pixels -> %s\n",
              $4, v["media"], v["width"], v["height"], v["bytes"], v["black"], v["file"]
     }' "$log"
grep "error" "$log" || true
end=$(sed -n 's/^job 1 end //p' "$log")
echo "job $E2E_JOB: $E2E_STATE in CUPS; the printer saw: $end"
case $end in
  "EndOfJob pages=0") echo "(the printer received no pages)" ;;
esac
echo "page images are in $out"
