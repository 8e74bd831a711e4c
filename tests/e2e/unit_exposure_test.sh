#!/bin/bash
# The service unit's exposure as `systemd-analyze security` rates it offline
# (0 = fully sandboxed, 10 = fully exposed) is at most MAX, and none of the
# settings that matter most for a network-facing service is missing.
# Usage: unit_exposure_test.sh UNIT-FILE MAX
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
unit=$1
max=$2
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze (systemd) is not installed"; exit 77; }
# --offline needs the unit's own name on a file; the binary need not exist.
report=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1)
echo "$report" | grep -v '✓'
score=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' <<<"$report")
check [ -n "$score" ] "systemd-analyze rates the unit"
check awk -v s="${score:-99}" -v m="$max" 'BEGIN { exit !(s <= m) }' "the exposure is $score, at most $max"
for setting in 'CapabilityBoundingSet=~' 'SystemCallFilter=~@' 'ProtectSystem=' 'ProtectHome=' 'PrivateTmp=' \
  'NoNewPrivileges=' 'User=/DynamicUser='; do
  check [ -z "$(grep -F -- "✗ $setting" <<<"$report")" ] "$setting is set: $(grep -F -- "✗ $setting" <<<"$report" | head -1)"
done
[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
