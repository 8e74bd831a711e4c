#!/bin/bash
# The manual pages render without a warning, and each tool's page names every
# option that the tool's --help lists.
# Usage: man_test.sh MANDIR PRINTER-STANDIN RASTERDUMP [RASTER2JBIG [ZEBU-PRINTER-APP]]
# (the filter's page is held to its --help once the filter answers --help)
set -uo pipefail
[ $# -ge 3 ] || { echo "usage: $0 MANDIR PRINTER-STANDIN RASTERDUMP [RASTER2JBIG]" >&2; exit 2; }
mandir=$1
command -v groff >/dev/null || { echo "SKIP: groff (groff-base) is not installed"; exit 77; }

source "$(dirname "${BASH_SOURCE[0]}")/e2e/check.sh"
silent() { local out; out=$("$@" 2>&1 >/dev/null); [ -z "$out" ] || { echo "$out"; return 1; }; }

pages=("$mandir/raster2jbig.8" "$mandir/printer-standin.1" "$mandir/rasterdump.1" "$mandir/zebu-printer-app.1")
for page in "${pages[@]}"; do
  check silent groff -man -ww -z "$page" "groff -man -ww renders ${page##*/} without warnings"
  if command -v man >/dev/null; then
    check silent env LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" \
      "man --warnings -l renders ${page##*/} without warnings"
  fi
done

# The page's text with font changes removed and \- read as -.
page_text() { sed -e 's/\\f[BIRP]//g' -e 's/\\f(..//g' -e 's/\\-/-/g' "$1"; }
# Option words in a usage text: -x or --word, at the start or after a space,
# comma, bracket or bar.
help_options() {
  grep -oE '(^|[][ ,|(])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[][ ,|(]//' | sort -u
}
programs=("$2" "$3")
[ $# -ge 4 ] && "$4" --help >/dev/null 2>&1 && programs+=("$4")
[ $# -ge 5 ] && programs+=("$5")
# PAPPL keeps a few strings for the life of the process; the sanitizer
# build would add its leak report to the help text.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
for tool in "${programs[@]}"; do
  name=$(basename "$tool")
  help=$("$tool" --help 2>&1)
  opts=$(help_options <<<"$help")
  check [ -n "$opts" ] "$name --help lists options"
  page=$(ls "$mandir/$name".[18])
  text=$(page_text "$page")
  for o in $opts; do
    check grep -qE -- "(^|[^A-Za-z0-9-])$o([^A-Za-z0-9-]|\$)" <<<"$text" "${page##*/} documents $o"
  done
done

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
