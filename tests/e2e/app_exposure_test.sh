#!/bin/bash
# Who may do what, from the machine itself and from another host: the
# server in a network namespace of the test's own, a client in a second one
# joined to it by a veth pair (10.231.7.1/30 and .2). Any client prints and
# sees and cancels its own jobs; another user's jobs are neither read nor
# cancelled nor subscribed to; printers (Disable-Printer and Enable-Printer
# too), settings and the web forms need the administrator's
# password (over TLS from another host); file:// devices only inside the
# directory the administrator names; the domain socket is the user's own.
# Without a password file, the machine's own users administer it, as in PAPPL.
# Usage: app_exposure_test.sh APP STANDIN
set -uo pipefail
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
command -v ip >/dev/null && command -v curl >/dev/null && command -v openssl >/dev/null ||
  { echo "SKIP: needs ip, curl and openssl"; exit 77; }

if [ "${1:-}" != --inside ]; then
  # Outside: the two namespaces and the link between them, removed on any exit.
  SRV=r2j-exp-srv-$$ CLI=r2j-exp-cli-$$
  cleanup() { ip netns del "$SRV" 2>/dev/null; ip netns del "$CLI" 2>/dev/null; }
  trap cleanup EXIT
  trap 'exit 143' TERM INT
  ip netns add "$SRV" && ip netns add "$CLI" || exit 1
  ip link add r2jexp0 netns "$SRV" type veth peer name r2jexp1 netns "$CLI" || exit 1
  ip -n "$SRV" addr add 10.231.7.1/30 dev r2jexp0
  ip -n "$CLI" addr add 10.231.7.2/30 dev r2jexp1
  for ns in "$SRV" "$CLI"; do ip -n "$ns" link set lo up; done
  ip -n "$SRV" link set r2jexp0 up
  ip -n "$CLI" link set r2jexp1 up
  # In the background, so that a TERM (ctest's timeout) ends the wait and the
  # namespaces go with the EXIT trap.
  R2J_CLIENT_NS=$CLI ip netns exec "$SRV" bash "$0" --inside "$@" &
  inner=$!
  trap 'kill -TERM $inner 2>/dev/null; wait $inner; exit 143' TERM INT
  wait $inner
  exit $?
fi
shift
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
cd "$APP_DIR" || exit 1

printf 'admin:%s\n' "$(openssl passwd -6 secret)" >admins
chmod 644 admins
mkdir -p out/files && chmod 777 out/files
app_start_standin lp --jobs 1000
# On every address: the client namespace reaches it through the veth.
app_start_server -o listen-hostname= -o admin-passwords="$APP_DIR/admins" -o file-directory="$APP_DIR/out"
app_add_printer lp "socket://127.0.0.1:$STANDIN_PORT"
REMOTE=10.231.7.1:$APP_PORT

# Every page's footer tells how administrators sign in here: with the
# password file, in the browser's language.
for accept in "zh-CN 管理员在浏览器询问时，使用 admin-passwords 选项所指定文件" \
  "en Administrators sign in with a name and password from the file the admin-passwords option names"; do
  curl -s --max-time 30 -H "Accept-Language: ${accept%% *}" "http://localhost:$APP_PORT/" >footer.html
  check grep -qF "${accept#* }" footer.html "the home page (${accept%% *}) says how administrators sign in: ${accept#* }"
done

RUN=()  # the prefix that runs a client where the test is at: nothing, or the client namespace
ipp() { app_req "$@"; }
answer() { app_answer "$@"; }
answers() { app_answers "$@"; }
not() { ! "$@"; }
ids() { sed -n 's/^ *\([0-9][0-9]*\) *$/\1/p' | tail -n 1; }

# A held job stays for the checks, its owner's or anyone's.
print_held() {
  ipp "$1" Print-Job "$2" successful-ok "ATTR mimeMediaType document-format application/pdf" \
    "ATTR name job-name secret-$2-report" "GROUP job-attributes-tag ATTR keyword job-hold-until indefinite" \
    "FILE $APP_LIB_DIR/sample.pdf" job-id | ids
}
state_of() { ipp "$1" Get-Job-Attributes "$3" successful-ok "ATTR integer job-id $2" job-state | tail -n 1 | tr -d ' '; }
create() { # URI NAME DEVICE-URI [STATUS]
  ipp "$1" Create-Printer tester "${4:-successful-ok}" "ATTR keyword printer-service-type print" \
    "ATTR uri smi55357-device-uri $3" "ATTR keyword smi55357-driver zebu_lp5200" \
    "GROUP printer-attributes-tag ATTR name printer-name $2" ""
}
# Read on loopback, wherever the test is at.
quality() {
  local RUN=()
  ipp "ipp://localhost:$APP_PORT/ipp/print/lp" Get-Printer-Attributes tester successful-ok \
    "ATTR keyword requested-attributes print-quality-default" "" -tv |
    sed -n 's/.*print-quality-default (enum) = //p'
}
location() {
  local RUN=()
  ipp "ipp://localhost:$APP_PORT/ipp/print/lp" Get-Printer-Attributes tester successful-ok \
    "ATTR keyword requested-attributes printer-location" "" -tv | sed -n 's/.*printer-location (textWithoutLanguage) = //p'
}

# The same checks on loopback and from the other namespace.
for where in local remote; do
  if [ $where = local ]; then RUN=(); base=localhost:$APP_PORT; else RUN=(ip netns exec "$R2J_CLIENT_NS"); base=10.231.7.1:$APP_PORT; fi
  P=ipp://$base/ipp/print/lp S=ipp://$base/ipp/system
  alice=$(print_held "$P" alice)
  bob=$(print_held "$P" bob)
  check [ -n "$alice" ] "$where: alice prints (job $alice)"
  check [ -n "$bob" ] "$where: bob prints (job $bob)"
  jobs=$(ipp "$P" Get-Jobs bob successful-ok "ATTR keyword which-jobs all" \
    "ATTR keyword requested-attributes job-id,job-name,job-originating-user-name" job-name)
  check grep -q "secret-bob-report" <<<"$jobs" "$where: bob lists his own job"
  check not grep -q "secret-alice" <<<"$jobs" "$where: bob's list does not show alice's job"
  check answers http-401 "$P" Get-Job-Attributes bob "ATTR integer job-id $alice" "$where: bob cannot read alice's job (HTTP 401)"
  if [ $where = local ]; then web=http://$base; else web=https://$base; fi
  "${RUN[@]}" curl -sk -o home.html "$web/lp/"
  check grep -q "<td>$alice</td>" home.html "$where: the printer's page lists alice's job"
  check not grep -q "secret-alice" home.html "$where: but not its name to a client without the password"
  check [ "$(state_of "$P" "$alice" alice)" = pending-held ] "$where: alice reads her job"
  check answers http-401 "$P" Cancel-Job bob "ATTR integer job-id $alice" "$where: bob cannot cancel alice's job (HTTP 401)"
  for op in Hold-Job Release-Job; do
    check answers http-401 "$P" "$op" bob "ATTR integer job-id $alice" "$where: bob cannot $op alice's job (HTTP 401)"
  done
  check answers http-401 "$P" Send-Document bob "ATTR integer job-id $alice" "ATTR boolean last-document true" \
    "ATTR mimeMediaType document-format application/pdf" "$where: bob cannot add a document to alice's job (HTTP 401)"
  check [ "$(state_of "$P" "$alice" alice)" = pending-held ] "$where: alice's job is still there, held"
  check answers http-401 "$P" Create-Job-Subscriptions bob "ATTR integer notify-job-id $alice" \
    "GROUP subscription-attributes-tag" "ATTR keyword notify-events job-completed" "ATTR keyword notify-pull-method ippget" \
    "$where: bob cannot subscribe to alice's job (HTTP 401)"
  check ipp "$P" Cancel-Job bob successful-ok "ATTR integer job-id $bob" "" "$where: bob cancels his own job"
  for op in Disable-Printer Enable-Printer; do
    check answers http-401 "$P" $op bob "$where: $op without credentials is refused (HTTP 401)"
  done
  bob2=$(print_held "$P" bob)
  check answers successful-ok "$P" Cancel-My-Jobs bob "$where: bob's Cancel-My-Jobs needs no password"
  check [ "$(state_of "$P" "$bob2" bob)" = canceled ] "$where: it cancels bob's job"
  check [ "$(state_of "$P" "$alice" alice)" = pending-held ] "$where: and not alice's"
  got=$(${RUN[@]+"${RUN[@]}"} python3 "$APP_LIB_DIR/ipp_responses.py" "$P" 0x39 bob | tr '\n' ' ')
  check [ "$got" = "200 1 200 2 " ] "$where: Cancel-My-Jobs is answered once on its connection ($got)"
  check answers http-401 "$P" Cancel-Current-Job bob "$where: Cancel-Current-Job without credentials is refused (HTTP 401)"
  check answers http-401 "$S" Create-Printer tester "ATTR keyword printer-service-type print" \
    "ATTR uri smi55357-device-uri socket://127.0.0.1:9" "ATTR keyword smi55357-driver zebu_lp5200" \
    "GROUP printer-attributes-tag ATTR name printer-name evil" "$where: Create-Printer without credentials is refused (HTTP 401)"
  check answers http-401 "$P" Set-Printer-Attributes bob "GROUP printer-attributes-tag ATTR enum print-quality-default 3" \
    "$where: Set-Printer-Attributes without credentials is refused (HTTP 401)"
  check answers http-401 "$S" Delete-Printer bob "ATTR integer printer-id 1" \
    "$where: Delete-Printer without credentials is refused (HTTP 401)"
  # A web form: its token from the page fetched with credentials, the POST without.
  "${RUN[@]}" curl -sk -u admin:secret -o form.html "$web/lp/config"
  token=$(sed -n 's/.*name="session" value="\([0-9a-f]*\)".*/\1/p' form.html | head -n 1)
  check [ -n "$token" ] "$where: the administrator opens the printer's settings page"
  # In clear from another host the server asks for TLS first (426 Upgrade Required).
  if [ $where = local ]; then clear=401; else clear=426; fi
  for w in "$web" "http://$base"; do
    if [ "$w" = "$web" ]; then want=401; else want=$clear; fi
    code=$("${RUN[@]}" curl -sk -o /dev/null -w '%{http_code}' --data-urlencode "session=$token" \
      --data-urlencode "location=hacked" --data-urlencode "geo_location=" --data-urlencode "organization=" \
      --data-urlencode "organizational_unit=" "$w/lp/config")
    check [ "$code" = "$want" ] "$where: its form posted to $w without credentials is refused (HTTP $code, $want expected)"
  done
  code=$("${RUN[@]}" curl -sk -u admin:wrong -o /dev/null -w '%{http_code}' "$web/lp/config")
  check [ "$code" = 401 ] "$where: a wrong password is refused (HTTP $code)"
  check [ "$(location)" != hacked ] "$where: the printer's location is unchanged"
  check [ "$(quality)" != draft ] "$where: the printer's default quality is unchanged"

  # With the password (over TLS from the other host) the administrator can.
  if [ $where = local ]; then A=ipp://admin:secret@$base want=5 wanted=high; else A=ipps://admin:secret@$base want=3 wanted=draft; fi
  check [ "$(state_of "$A/ipp/print/lp" "$alice" admin)" = pending-held ] "$where: the administrator reads alice's job"
  "${RUN[@]}" curl -sk -u admin:secret -o home.html "$web/lp/"
  check grep -q "secret-alice" home.html "$where: the administrator sees its name on the printer's page"
  check ipp "$A/ipp/print/lp" Set-Printer-Attributes admin successful-ok \
    "GROUP printer-attributes-tag ATTR enum print-quality-default $want" "" \
    "$where: the administrator sets the default quality"
  check [ "$(quality)" = "$wanted" ] "$where: the default quality is $wanted"
  for op in Disable-Printer Enable-Printer; do
    check ipp "$A/ipp/print/lp" $op admin successful-ok "" "$where: the administrator's $op is taken"
  done
  check create "$A/ipp/system" "extra-$where" "socket://127.0.0.1:9" "$where: the administrator creates a printer"
  check create "$A/ipp/system" "escape-$where" "file:///tmp" client-error-attributes-or-values-not-supported \
    "$where: not even the administrator makes a file:// printer outside the file directory"
  check ipp "$A/ipp/print/lp" Cancel-Job admin successful-ok "ATTR integer job-id $alice" "" \
    "$where: the administrator cancels alice's job"
  # Notifications carry jobs' names: job events only for the administrator.
  subscribe() { # URI USER EVENTS -> id
    ipp "$1" Create-Printer-Subscriptions "$2" successful-ok "GROUP subscription-attributes-tag" \
      "ATTR keyword notify-events $3" "ATTR keyword notify-pull-method ippget" notify-subscription-id | ids
  }
  check answers http-401 "$P" Create-Printer-Subscriptions bob "GROUP subscription-attributes-tag" \
    "ATTR keyword notify-events job-state-changed" "ATTR keyword notify-pull-method ippget" \
    "$where: bob cannot subscribe to the printer's job events (HTTP 401)"
  check [ -n "$(subscribe "$P" bob printer-state-changed)" ] "$where: bob subscribes to the printer's state"
  sub=$(subscribe "$A/ipp/print/lp" admin job-state-changed)
  check [ -n "$sub" ] "$where: the administrator subscribes to job events"
  check answers http-401 "$P" Get-Notifications bob "ATTR integer notify-subscription-ids $sub" \
    "ATTR boolean notify-wait false" "$where: bob cannot read the administrator's notifications (HTTP 401)"
  check ipp "$A/ipp/print/lp" Get-Notifications admin successful-ok "ATTR integer notify-subscription-ids $sub" \
    "ATTR boolean notify-wait false" "" "$where: the administrator reads them"
  code=$("${RUN[@]}" curl -sk -u admin:secret -o /dev/null -w '%{http_code}' --data-urlencode "session=$token" \
    --data-urlencode "location=web-$where" --data-urlencode "geo_location=" --data-urlencode "organization=" \
    --data-urlencode "organizational_unit=" "$web/lp/config")
  check [ "$(location)" = "web-$where" ] "$where: the administrator's form is taken (HTTP $code)"
done

# Remote clients without the password cannot reach the administrator's
# pages in clear at all: PAPPL asks for TLS.
code=$(ip netns exec "$R2J_CLIENT_NS" curl -s -u admin:secret -o /dev/null -w '%{http_code}' "http://10.231.7.1:$APP_PORT/lp/config")
check [ "$code" = 301 ] "remote: the password is not taken in clear: sent on to https (HTTP $code)"

# file:// devices: inside the named directory only, whatever the path's
# spelling; the add sub-command as any other client.
touch out/made.prn && chmod 666 out/made.prn
for uri in "file://$APP_DIR/out/files" "file://$APP_DIR/out/made.prn"; do
  check app_run add -d "ok-$RANDOM" -v "$uri" -m zebu_lp5200 "add $uri is taken"
done
# Writable places outside it, which PAPPL itself would take.
mkdir -m 777 elsewhere && touch elsewhere/victim && chmod 666 elsewhere/victim
for uri in "file:///tmp" "file://$APP_DIR/elsewhere" "file://$APP_DIR/out/../elsewhere/victim" \
  "file://$APP_DIR/out/files/../../elsewhere"; do
  check not app_run add -d "no-$RANDOM" -v "$uri" -m zebu_lp5200 "add $uri is refused"
done
ln -s ../elsewhere out/link
check not app_run add -d "no-link" -v "file://$APP_DIR/out/link/victim" -m zebu_lp5200 "add through a link out of the directory is refused"

# The domain socket: its owner's alone.
sock=$APP_DIR/tmp/zebu-printer-app$APP_UID.sock
mode=$(stat -c %a "$sock")
check [ $((8#$mode & 8#077)) -eq 0 ] "the domain socket is its owner's alone (mode $mode)"

# Without admin-passwords: this machine's users are administrators, as in
# PAPPL, and other hosts still are not.
app_stop_server
app_start_server -o listen-hostname=
for where in local remote; do
  if [ $where = local ]; then RUN=(); base=localhost:$APP_PORT; else RUN=(ip netns exec "$R2J_CLIENT_NS"); base=10.231.7.1:$APP_PORT; fi
  op=("ipp://$base/ipp/print/lp" Set-Printer-Attributes bob "GROUP printer-attributes-tag ATTR enum print-quality-default 4")
  if [ $where = local ]; then
    check answers successful-ok "${op[@]}" "no password file, local: Set-Printer-Attributes is taken"
  else
    check answers http-403 "${op[@]}" "no password file, remote: Set-Printer-Attributes is refused (HTTP 403)"
    check answers http-403 "ipps://admin:secret@$base/ipp/print/lp" Set-Printer-Attributes bob \
      "GROUP printer-attributes-tag ATTR enum print-quality-default 4" "no password file, remote: no password is taken (HTTP 403)"
  fi
done

# The password file, missing when the server starts, made, made unreadable
# and readable again while it runs: said in the log each time it cannot be
# read (not taken for a wrong password), and no restart needed.
app_stop_server
: >"$APP_LOG"
app_start_server -o admin-passwords="$APP_DIR/later"
check grep -q "Cannot read the administrators' password file $APP_DIR/later (No such file or directory)" "$APP_LOG" \
  "a missing password file is said when the server starts"
admin_page() { curl -s -u "admin:$1" -o /dev/null -w '%{http_code}' "http://localhost:$APP_PORT/lp/config"; }
check [ "$(admin_page secret)" = 401 ] "without the file, the administrator is not let in"
check grep -q '"admin" cannot sign in: the password file .* cannot be read' "$APP_LOG" "  ... and the log says why"
check not grep -q "Wrong password" "$APP_LOG" "  ... not that the password was wrong"
cp admins later
check [ "$(admin_page secret)" = 200 ] "the file made while the server runs lets the administrator in"
check grep -q "password file $APP_DIR/later can be read again" "$APP_LOG" "  ... and the log says it can be read"
chmod 000 later
check [ "$(admin_page secret)" = 401 ] "the file made unreadable to the server: not let in"
check grep -q "Cannot read the administrators' password file $APP_DIR/later (Permission denied)" "$APP_LOG" \
  "  ... and said in the log"
chmod 644 later
check [ "$(admin_page secret)" = 200 ] "readable again: let in"
printf 'admin:%s\n' "$(openssl passwd -6 changed)" >later
check [ "$(admin_page secret)" = 401 ] "a password changed in the file: the old one no longer lets in"
check [ "$(admin_page changed)" = 200 ] "  ... the new one does, at once"
exit $((failures > 0))
