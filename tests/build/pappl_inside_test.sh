#!/bin/bash
# zebu-printer-app carries its own PAPPL: it loads no libpappl and exports
# none of PAPPL's functions, so nothing outside can stand in for them.
#
# Usage: pappl_inside_test.sh ZEBU-PRINTER-APP
set -uo pipefail
app=$1
source "$(dirname "$0")/../e2e/check.sh"
check [ -z "$(ldd "$app" | grep -i pappl)" ] "it loads no libpappl: $(ldd "$app" | grep -i pappl | tr '\n' ' ')"
exported=$(nm -D --defined-only "$app" | awk '{ print $NF }' | grep -iE '^_?pappl' | head -5)
check [ -z "$exported" ] "it exports no PAPPL symbol: $exported"
check [ -n "$(nm "$app" 2>/dev/null | grep -w papplSystemCreate)$(strings -a "$app" | grep -m1 'PAPPL/1.3.1')" ] \
  "PAPPL 1.3.1 is inside it"
exit $((failures > 0))
