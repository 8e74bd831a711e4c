# The checks of the shell tests: `check CONDITION... MESSAGE` runs the
# condition, prints "ok   MESSAGE" or "FAIL MESSAGE" and counts failures.
failures=0
check() {
  local msg=${*: -1}
  if "${@:1:$#-1}"; then echo "ok   $msg"; else echo "FAIL $msg"; failures=$((failures + 1)); fi
}
