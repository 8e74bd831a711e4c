#!/bin/bash
# Shows what the driver would print, without a scheduler, a printer or root:
# runs DOC through CUPS' filter chain for the driver's PPD with cupsfilter -e
# (the back and side channels are /dev/null, so nothing is queried), and
# decodes the printer's command stream with printer-standin into one PNG per
# printed page.
#
# Usage: scripts/preview.sh [--build DIR | --installed] [--out DIR] DOC [-o NAME=VALUE]... [-n COPIES]
#   e.g. scripts/preview.sh tests/e2e/sample.pdf -o GammaDarkness=darkness3 -o ZEBUScale=70%
#
# Uses the filter, PPD and printer-standin built in build/ (or the build tree
# given with --build) when they are there, else (or with --installed) those
# installed by the package or by cmake --install. The pages go to DIR (default ./preview-output), as
# job1-page001.png and so on; the filters' messages to DIR/filters.log.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '8,9p' "$0" | sed 's/^# //' >&2; exit "${1:-2}"; }

installed=0 build=$repo/build out=$PWD/preview-output doc="" opts=()
while [ $# -gt 0 ]; do
  case $1 in
    --installed) installed=1 ;;
    --build) [ $# -ge 2 ] || usage; build=$(cd "$2" && pwd) || exit 2; shift ;;
    --out) [ $# -ge 2 ] || usage; out=$2; shift ;;
    -o | -n) [ $# -ge 2 ] || usage; opts+=("$1" "$2"); shift ;;
    -o?* | -n?*) opts+=("${1:0:2}" "${1:2}") ;;
    -h | --help) usage 0 ;;
    -*) echo "preview.sh: unknown option $1" >&2; usage ;;
    *) [ -z "$doc" ] || usage; doc=$1 ;;
  esac
  shift
done
[ -n "$doc" ] || usage
[ -r "$doc" ] || { echo "preview.sh: cannot read $doc" >&2; exit 2; }

cupsfilter=$(command -v cupsfilter || echo /usr/sbin/cupsfilter)
[ -x "$cupsfilter" ] || { echo "preview.sh: cupsfilter is missing (apt-get install cups)" >&2; exit 2; }
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
datadir=$(cups-config --datadir 2>/dev/null || echo /usr/share/cups)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/r2j-preview.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/serverbin/filter" "$tmp/spool"

if [ $installed = 0 ] && [ -x "$build/filter/raster2jbig" ]; then
  filter=$build/filter/raster2jbig
  ppd=$build/ppd/r2jbig.ppd
  standin=$build/tools/printer-standin
else
  filter=$serverbin/filter/raster2jbig
  ppd=$tmp/r2jbig.ppd
  # The PPD as the scheduler makes it from the installed .drv.
  if [ -x "$serverbin/daemon/cups-driverd" ]; then
    "$serverbin/daemon/cups-driverd" cat drv:///raster2jbig.drv/r2jbig.ppd > "$ppd" 2>/dev/null
  fi
  [ -s "$ppd" ] || ppdc -d "$tmp" "$datadir/drv/raster2jbig.drv" >/dev/null 2>&1
  standin=$(command -v printer-standin)
fi
for f in "$filter" "$ppd" "$standin"; do
  [ -n "$f" ] && [ -e "$f" ] || { echo "preview.sh: missing ${f:-printer-standin}; build first (cmake --build build) or install the package" >&2; exit 2; }
done

# cupsfilter runs the filters from the ServerBin of its cups-files.conf: a
# private one with CUPS' own filters and this raster2jbig, which keeps its
# page files in a private spool directory instead of /var/spool/cups/tmp.
for f in "$serverbin"/filter/*; do ln -s "$f" "$tmp/serverbin/filter/"; done
rm -f "$tmp/serverbin/filter/raster2jbig"
printf '#!/bin/sh\nRASTER2JBIG_SPOOLDIR=%s exec %s "$@"\n' "$tmp/spool" "$filter" > "$tmp/serverbin/filter/raster2jbig"
chmod 755 "$tmp/serverbin" "$tmp/serverbin/filter" "$tmp/serverbin/filter/raster2jbig"
printf 'ServerBin %s\nTempDir %s\n' "$tmp/serverbin" "$tmp" > "$tmp/cups-files.conf"

mkdir -p "$out" && rm -f "$out"/job*-page*.png
"$cupsfilter" -c "$tmp/cups-files.conf" -e -p "$ppd" -m printer/foo "${opts[@]}" "$doc" \
  > "$tmp/job.bin" 2> "$out/filters.log"
status=$?
grep -E "^(ERROR|WARNING):" "$out/filters.log" >&2
if [ $status -ne 0 ]; then
  echo "preview.sh: cupsfilter failed (status $status); see $out/filters.log" >&2
  exit 1
fi
"$standin" --out "$out" - < "$tmp/job.bin" || { echo "preview.sh: printer-standin rejected the command stream" >&2; exit 1; }
echo "page images are in $out"
