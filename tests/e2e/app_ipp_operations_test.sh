#!/bin/bash
# The operations the application answers itself, as clients use them, with
# administrators named by a password file (so that a client on loopback is
# no administrator without the password):
#   - Cancel-My-Jobs cancels the requester's own jobs, all of them or those
#     job-ids names, with no password; a job-ids naming another's job, an
#     ended or an unknown one is refused with those ids returned, and
#     nothing is cancelled. Cancel-Jobs is the administrator's, for anyone's,
#     and the cancel sub-command's -a sends it;
#   - Identify-Printer is answered; the printer has no means to show or
#     sound anything, so identify-actions and message come back ignored;
#   - every request is answered once on its connection, an HTTP refusal
#     included (no second, stray response after it).
# Usage: app_ipp_operations_test.sh APP STANDIN
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
command -v openssl >/dev/null || { echo "SKIP: needs openssl"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
cd "$APP_DIR" || exit 1

printf 'admin:%s\n' "$(openssl passwd -6 secret)" >admins
chmod 644 admins
app_start_server -o admin-passwords="$APP_DIR/admins"
mkdir -p prn && chmod 777 prn
app_add_printer lp "file://$APP_DIR/prn"
P=$(app_uri lp) A=ipp://admin:secret@localhost:$APP_PORT/ipp/print/lp
not() { ! "$@"; }

held() { # USER: a job of USER's, held, its id
  app_req "$P" Print-Job "$1" successful-ok "ATTR mimeMediaType document-format application/pdf" \
    "GROUP job-attributes-tag ATTR keyword job-hold-until indefinite" "FILE $APP_LIB_DIR/sample.pdf" job-id |
    sed -n 's/^ *\([0-9][0-9]*\) *$/\1/p' | tail -n 1
}
state() { # JOB USER
  app_req "$P" Get-Job-Attributes "$2" successful-ok "ATTR integer job-id $1" job-state | tail -n 1 | tr -d ' '
}
states() { # USER JOB...: their states, space-separated
  local user=$1 j out=()
  shift
  for j in "$@"; do out+=("$(state "$j" "$user")"); done
  echo "${out[*]}"
}

a1=$(held alice) a2=$(held alice) b1=$(held bob) b2=$(held bob) b3=$(held bob)
check [ -n "$a1" -a -n "$a2" -a -n "$b1" -a -n "$b2" -a -n "$b3" ] "alice and bob print held jobs ($a1 $a2, $b1 $b2 $b3)"

# job-ids naming another's job, an unknown or an ended one: refused, the
# ids returned, nothing cancelled.
refused() { # WHAT STATUS IDS
  app_req "$P" Cancel-My-Jobs bob "$2" "ATTR integer job-ids $3" "EXPECT job-ids IN-GROUP unsupported-attributes-tag" \
    "job-ids" >/dev/null
}
check refused "alice's job" client-error-not-authorized "$b1,$a1" "bob's Cancel-My-Jobs of his and alice's job: not-authorized, alice's id returned"
check refused "an unknown job" client-error-not-possible "$b1,9999" "Cancel-My-Jobs of an unknown job: not-possible, its id returned"
check [ "$(states bob "$b1" "$b2" "$b3")" = "pending-held pending-held pending-held" ] "and none of bob's jobs is cancelled"
check [ "$(states alice "$a1" "$a2")" = "pending-held pending-held" ] "nor alice's"

check app_answers successful-ok "$P" Cancel-My-Jobs bob "ATTR integer job-ids $b1,$b2" \
  "bob's Cancel-My-Jobs of two of his jobs, without a password"
check [ "$(states bob "$b1" "$b2" "$b3")" = "canceled canceled pending-held" ] "those two are cancelled, his third is not"
check refused "an ended job" client-error-not-possible "$b1" "Cancel-My-Jobs of an ended job: not-possible, its id returned"
check app_answers successful-ok "$P" Cancel-My-Jobs bob "bob's Cancel-My-Jobs of all his jobs"
check [ "$(state "$b3" bob)" = canceled ] "his third is cancelled"
check [ "$(states alice "$a1" "$a2")" = "pending-held pending-held" ] "alice's jobs are left"

# Anyone's jobs: the administrator's.
check app_answers http-401 "$P" Cancel-Jobs bob "Cancel-Jobs without the password asks for it (HTTP 401)"
check [ "$(states alice "$a1" "$a2")" = "pending-held pending-held" ] "and cancels nothing"
check app_answers successful-ok "$A" Cancel-Jobs admin "ATTR integer job-ids $a1" "the administrator's Cancel-Jobs of one of alice's jobs"
check [ "$(states alice "$a1" "$a2")" = "canceled pending-held" ] "cancels that one"
check app_answers successful-ok "$A" Cancel-Jobs admin "the administrator's Cancel-Jobs of every job"
check [ "$(state "$a2" alice)" = canceled ] "cancels the rest"

# The cancel sub-command's -a, an administrator's on the domain socket: all
# the printer's jobs, whoever sent them.
c1=$(held carol) d1=$(held dave)
check app_run cancel -d lp -a "cancel -a runs"
check [ "$(state "$c1" carol) $(state "$d1" dave)" = "canceled canceled" ] "and cancels carol's and dave's jobs"

# Identify-Printer: answered; the printer has no identify actions.
check app_req "$P" Identify-Printer bob successful-ok "" "Identify-Printer is answered"
check app_req "$P" Identify-Printer bob successful-ok-ignored-or-substituted-attributes \
  "ATTR keyword identify-actions sound,display" "ATTR text message Here" \
  "EXPECT identify-actions IN-GROUP unsupported-attributes-tag" "EXPECT message IN-GROUP unsupported-attributes-tag" "" \
  "identify-actions and message come back ignored: the printer cannot show or sound anything"

# One response per request, counted on the wire: after the answer to a
# request, the next response on the connection is the next request's (or
# none, the connection closed), not a second one to the first.
responses() { python3 "$APP_LIB_DIR/ipp_responses.py" "$@" | tr '\n' ',' | sed 's/,$//'; }
b4=$(held bob)
check [ "$(responses "$P" 0x39 bob)" = "200 1,200 2" ] "Cancel-My-Jobs: one answer, then the next request's"
check [ "$(state "$b4" bob)" = canceled ] "and it cancelled bob's job"
for op in 0x10:Pause-Printer 0x38:Cancel-Jobs; do
  got=$(responses "$P" "${op%%:*}" bob)
  check grep -Eqx '401 -(,[0-9]+ 2)?' <<<"$got" "${op#*:} without the password: 401, then only the next request's answer ($got)"
done
check [ "$(responses "$P" 0x3c bob)" = "200 1,200 2" ] "Identify-Printer: one answer, then the next request's"
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
