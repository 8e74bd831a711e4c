#!/bin/bash
# The application's web interface in headless Chromium: the printer's page
# and its printing defaults load (with the darkness, screen and scale
# settings), and a darkness changed there through the page's own form is
# what the next job prints with.
# Usage: app_web_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
browser=$(command -v chromium || command -v chromium-browser) || { echo "SKIP: chromium is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }

source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

cd "$APP_DIR" || exit 1
mkdir -p chromium-profile
chrome() { # URL: the page's DOM once loaded (and any navigation it starts has ended)
  # Bounded: a browser whose server went away would wait for ever.
  timeout 120 "$browser" --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$APP_DIR/chromium-profile" \
    --virtual-time-budget=10000 --dump-dom "$1" 2>>chromium.log
}

# An A4 page of mid gray, 8-bit at 600 dpi.
python3 "$APP_LIB_DIR/make-pwg.py" gray.pwg --fill 128 || app_die "cannot make gray.pwg"
app_start_server
app_start_standin printer
app_add_printer lp "socket://127.0.0.1:$STANDIN_PORT"
log=$APP_DIR/printer.log
base=http://localhost:$APP_PORT

chrome "$base/lp/" >printer.html
check grep -q 'ZEBU LP5200 Series' printer.html "the printer's page loads and names the model"
chrome "$base/lp/media" >media.html
check grep -q 'iso_a4_210x297mm\|A4' media.html "the media page loads"
if [ ! -S /run/avahi-daemon/socket ]; then
  chrome "$base/addprinter" >addprinter.html
  check grep -q 'cannot be discovered' addprinter.html "without avahi, Add Printer explains instead of browsing"
  check kill -0 "$APP_PID" "and the server keeps running"
fi
chrome "$base/lp/printing" >printing.html
check grep -q 'name="print-darkness"' printing.html "the printing defaults offer the darkness"
check grep -q 'name="zebu-screen"' printing.html "the printing defaults offer the halftone screen"
check grep -q 'name="zebu-scale"' printing.html "the printing defaults offer the scale"
session=$(sed -n 's/.*name="session" value="\([0-9a-f]*\)".*/\1/p' printing.html | head -n 1)
[ -n "$session" ] || app_die "no session key in the printing defaults page"

# The gray page at the default darkness (the middle level).
black_of_next_job() {
  local mark
  mark=$(wc -l <"$log")
  app_print lp "$APP_DIR/gray.pwg" image/pwg-raster
  app_wait_job lp "$APP_JOB"
  app_poll sh -c "tail -n +$((mark + 1)) '$log' | grep -q '^job [0-9]* end EndOfJob'" || app_die "job $APP_JOB did not reach the printer"
  tail -n +$((mark + 1)) "$log" | grep '^job [0-9]* page 1 ' | tr ' ' '\n' | sed -n 's/^black=//p'
}
before=$(black_of_next_job)

# The form as the page has it, darkest darkness chosen, submitted by the browser.
cat >submit.html <<HTML
<html><body onload="document.forms[0].submit()">
<form method="POST" action="$base/lp/printing">
<input type="hidden" name="session" value="$session">
<input type="hidden" name="print-darkness" value="100">
<input type="hidden" name="zebu-screen" value="fine">
<input type="hidden" name="zebu-scale" value="100">
</form></body></html>
HTML
chrome "file://$APP_DIR/submit.html" >submitted.html
check grep -q 'value="100" selected' submitted.html "the page shows the new darkness as the default"
after=$(black_of_next_job)
check [ "$after" -gt "$before" ] "the next job prints darker ($after black pixels, was $before)"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
