#!/usr/bin/env bash
# Soak of the printer application as its users' machines try it: several
# clients at once, each sending its jobs one after another and following
# each to its end (as a CUPS queue does), PWG raster and PDF of one or two
# pages mixed, a Cancel-Job now and then, and the printer (printer-standin
# on a fixed loopback port) killed and started again a few times. Then
# everything is accounted for; the run fails, saying why, when
#   - a job did not reach a final state within the bound, or vanished;
#   - the printer saw a malformed stream (two jobs mixed in one connection,
#     a second StartOfJob, a page cut short without CancelJob?);
#   - a completed job's pages did not all reach the printer, a job's pages
#     reached it twice, or a job ended aborted or canceled without cause;
#   - the server's memory or open descriptors grew past the allowance;
#   - the spool directory is not empty at the end;
#   - the server died, hung, or its log or stderr holds a sanitizer report.
#
# usage: bench/app_soak.sh [--jobs N] [--clients N] [--printers N] [--build DIR]
#          [--app PATH --standin PATH] [--restarts N] [--cancel-percent P]
#          [--seed N] [--job-wait S] [--keep]
#        bench/app_soak.sh --recount DIR
#   --jobs N            jobs in all, the warm-up's included (default 300)
#   --clients N         clients at once (default 4)
#   --printers N        printers, each on a printer-standin of its own; client C
#                       sends to printer 1 + (C - 1) mod N (default 1)
#   --build DIR         build directory with the sanitizer build (default
#                       build/; configured and built when the programs are missing)
#   --app, --standin    the programs themselves (the tests pass them)
#   --restarts N        times a printer is killed and started again, the
#                       printers in turn (default 3)
#   --cancel-percent P  share of jobs a client cancels (default 8)
#   --seed N            the run's choices of formats, pages, cancels (default 1)
#   --job-wait S        bound from a job's first try to its end (default 300)
#   --keep              keep the run's directory (it is kept anyway on failure)
#   --recount DIR       account again for the jobs and pages of a kept run
#
# How pages are matched to jobs: every job's document is its own. Job K's
# page P is white but for one black rectangle whose top left corner is at
# (100 + 16 (K mod 128), 100 + 16 (K div 128)) pixels and whose size is
# 64 P x 64 pixels, so the ink box the printer reports for a page names the
# job and the page. PWG raster is made at A6 (the application pads it to
# A4 at the top left), PDF at A4, both at 600 dpi, 8-bit gray.
#
# The application's races show more often on a busy machine or with more
# clients (--clients 8). The run's directory keeps the clients' records, the
# printer's logs, the server's log (app.log) and stderr (app.out), and the
# threads of a server that hung (backtrace*.txt).
#
# Exit status 0 clean run, 1 a fault found, 2 a broken run, 77 a tool missing.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

JOBS=300 CLIENTS=4 PRINTERS=1 BUILD=$ROOT/build APP="" STANDIN="" RESTARTS=3 CANCEL_PERCENT=8 SEED=1 JOB_WAIT=300 KEEP=0 RECOUNT=""
usage() { sed -n '17,34p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) JOBS=$2; shift 2 ;;
    --clients) CLIENTS=$2; shift 2 ;;
    --printers) PRINTERS=$2; shift 2 ;;
    --build) BUILD=$(realpath -m "$2"); shift 2 ;;
    --app) APP=$2; shift 2 ;;
    --standin) STANDIN=$2; shift 2 ;;
    --restarts) RESTARTS=$2; shift 2 ;;
    --cancel-percent) CANCEL_PERCENT=$2; shift 2 ;;
    --seed) SEED=$2; shift 2 ;;
    --job-wait) JOB_WAIT=$2; shift 2 ;;
    --keep) KEEP=1; shift ;;
    --recount) RECOUNT=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
for n in "$JOBS" "$CLIENTS" "$PRINTERS" "$RESTARTS" "$CANCEL_PERCENT" "$SEED" "$JOB_WAIT"; do
  [[ $n =~ ^[0-9]+$ ]] || { usage >&2; exit 2; }
done
[ "$JOBS" -ge 1 ] && [ "$CLIENTS" -ge 1 ] && [ "$PRINTERS" -ge 1 ] && [ "$JOB_WAIT" -ge 10 ] || { usage >&2; exit 2; }

# The jobs and pages of a run in directory DIR: the clients' records, the
# printer's logs and restarts, the jobs the server held at the end. Faults go
# to DIR/faults, the summary's lines to DIR/summary (each name followed by
# SUFFIX), notes to stdout. SERVER-DEAD=1 folds the jobs that could not be
# sent once the server was gone.
account() { # DIR SERVER-DEAD [SUFFIX]
  local dir=$1
  cat "$dir"/clients/rec.* 2>/dev/null | sort -n >"$dir/records"
  ls "$dir"/printer.*.log | sort -V >"$dir/printer.logs"
  [ -f "$dir/jobs.end" ] || : >"$dir/jobs.end"
  awk -F'\t' -v faults="$dir/faults${3:-}" -v summary="$dir/summary${3:-}" -v events="$dir/events" -v held="$dir/jobs.end" \
    -v dead="$2" '
function fault(s) { print s >>faults; nfault++ }
function overlaps(t0, t1,   r) { # a printer restart from a job first try to 5 s after its end
  for (r = 1; r <= nkill; r++) if (kill_t[r] <= t1 + 5 && up_t[r] >= t0) return 1
  return 0
}
BEGIN {
  while ((getline line < events) > 0) {
    split(line, e, " ")
    if (e[1] == "kill") { nkill++; kill_t[nkill] = e[2]; up_t[nkill] = 1e18 }
    else if (e[1] == "up") up_t[nkill] = e[2]
  }
}
FILENAME ~ /printer\.logs$/ { logs[++nlogs] = $0; next }
{ # a client record
  k = $1 + 0; if (k > maxk) maxk = k; fmt[k] = $2; npages[k] = $3; want_cancel[k] = $4; client[k] = $5; id[k] = $6; submit[k] = $7
  busy[k] = $8; cres[k] = $9; t0[k] = $10; t1[k] = $11; state[k] = $12; imp[k] = $13; reasons[k] = $14; msg[k] = $15
  njobs++; total_busy += $8
  if (want_cancel[k]) { cancels++; if (cres[k] == "ok") cancels_ok++ }
}
END {
  FS = " "
  for (i = 1; i <= nlogs; i++) {
    # printer.I.log (one printer) or printer.P-I.log: run I of the stand-in of printer P
    inst = logs[i]; sub(/.*printer\./, "", inst); sub(/\.log$/, "", inst)
    pr = inst ~ /-/ ? substr(inst, 1, index(inst, "-") - 1) : 1; last_of[pr] = inst
    while ((getline line < logs[i]) > 0) {
      n = split(line, w, " ")
      if (w[1] != "job") continue
      sj = "stand-in run " inst " job " w[2]
      if (!(sj in seen)) { seen[sj] = 1; order[++nsj] = sj; sj_pr[sj] = pr; sj_inst[sj] = inst }
      if (w[3] == "start") started[sj] = 1
      if (w[3] == "page" && w[5] == "cut") continue  # "page N cut off by CancelJob?"
      if (w[3] == "page") {
        box = ""
        for (j = 4; j <= n; j++) if (w[j] ~ /^ink=/) box = substr(w[j], 5)
        if (split(box, b, ",") != 4) { fault(sj " page " w[4] ": no mark (" line ")"); continue }
        kx = (b[1] - 100) / 16; ky = (b[2] - 100) / 16; pg = (b[3] - b[1] + 1) / 64
        rk = int(kx + 0.5) + 128 * int(ky + 0.5); rp = int(pg + 0.5)
        if (kx < -0.3 || ky < -0.3 || (kx - int(kx + 0.5)) ^ 2 > 0.1 || (ky - int(ky + 0.5)) ^ 2 > 0.1 ||
            b[4] - b[2] + 1 < 60 || b[4] - b[2] + 1 > 68 || rp < 1 || !(rk in fmt)) {
          fault(sj " page " w[4] ": a mark of no job (ink " box ")"); continue
        }
        printed[rk]++; pages_total++
        if (!((sj, rk) in sjtok)) { sjtok[sj, rk] = 1; sjtoks[sj] = sjtoks[sj] " " rk; tokjobs[rk] = tokjobs[rk] ", " sj; ntokjobs[rk]++ }
        if (rp != ++sjnext[sj, rk]) fault(sj ": page " w[4] " is page " rp " of job soak-" rk ", page " sjnext[sj, rk] " expected")
        sjnext[sj, rk] = rp
      } else if (w[3] == "end") {
        ending[sj] = w[4]; ended[sj] = 1
      } else if (w[3] == "error") {
        err[sj] = line
      }
    }
    close(logs[i])
  }
  for (s = 1; s <= nsj; s++) {
    sj = order[s]
    if ((n = split(sjtoks[sj], tt, " ")) > 1) {
      of = ""
      for (j = 1; j <= n; j++) of = of " soak-" tt[j] " (IPP job " id[tt[j]] ")"
      fault(sj " holds pages of several jobs:" of)
    }
    if (sj in err) {
      n = split(sjtoks[sj], tt, " "); of = ""
      for (j = 1; j <= n; j++) of = of (j > 1 ? ", " : "") "soak-" tt[j] " (IPP job " id[tt[j]] ", " state[tt[j]] ")"
      fault(sj " malformed (" substr(err[sj], index(err[sj], "error at")) "), its pages of " (n ? of : "no job"))
    }
    if (ending[sj] == "EndOfJob") printer_ended++
    else if (ending[sj] == "CancelJob?") printer_cancelled++
    else if (started[sj] && !(sj in err)) {
      # Cut off by a restart; in the printer that runs on, left inside a job.
      if (sj_inst[sj] == last_of[sj_pr[sj]]) fault(sj " was left inside a job: no EndOfJob, no CancelJob?")
      else printer_cut++
    }
  }
  for (k = 1; k <= maxk; k++) {
    if (!(k in fmt)) continue
    what = "soak-" k " (IPP job " id[k] ", " fmt[k] " of " npages[k] " page(s), client " client[k] \
           (want_cancel[k] ? ", Cancel-Job " cres[k] : "") ")"
    st = state[k]; final_states[submit[k] == "ok" ? st : "not-sent"]++
    got = printed[k] + 0; restart = overlaps(t0[k], t1[k])
    if (submit[k] != "ok") {
      if (dead && submit[k] ~ /^stopped|Unable to connect|Host is down|refused/ && unsent++) unsent_dead++
      else fault(what ": not sent: " submit[k])
      continue
    }
    if (ntokjobs[k] > 1) fault(what ": sent to the printer " ntokjobs[k] " times (" substr(tokjobs[k], 3) ")")
    split(substr(tokjobs[k], 3), tj, ", "); sj = tj[1]
    # A restart explains pages that did not arrive when the printer job of
    # the job was cut off by the kill, or when none of its pages arrived
    # (they were still in the buffers of the killed printer).
    if (sj != "" && (ended[sj] || sj in err || sj_inst[sj] == last_of[sj_pr[sj]])) restart = 0
    if (st == "completed") {
      if (want_cancel[k] && cres[k] == "ok") fault(what ": Cancel-Job was accepted, yet it completed")
      if (got == npages[k] && ending[sj] == "EndOfJob") continue
      if (restart) { lost_in_restart++; note[++nnote] = what ": completed, " got " of " npages[k] " page(s) reached the printer, across a printer restart"; continue }
      fault(what ": completed but " got " of " npages[k] " page(s) reached the printer" (sj == "" ? "" : ", " sj (ended[sj] ? " ended " ending[sj] : " has no end")))
    } else if (st == "canceled") {
      if (!want_cancel[k]) fault(what ": canceled, but no one cancelled it (" msg[k] ")")
      cancelled_pages += got
    } else if (st == "aborted") {
      aborted_pages += got
      n = "aborted (" reasons[k] ": " msg[k] "), " got " of " npages[k] " page(s) printed"
      if (restart && msg[k] ~ /[Pp]rinter|connect|device/) { aborted_restart++; note[++nnote] = what ": " n ", across a printer restart" }
      else if (want_cancel[k] && cres[k] == "ok") note[++nnote] = what ": " n " after Cancel-Job"
      else fault(what ": " n (restart ? ", not for the printer restart around it" : ", with no printer restart around it"))
    } else {
      fault(what ": not in a final state: " st " (" reasons[k] ": " msg[k] "), " got " page(s) printed")
    }
  }
  for (i = 1; i <= nnote; i++) print "note: " note[i]

  printf "jobs %d:", njobs >summary
  for (s in final_states) printf " %s %d", s, final_states[s] >summary
  printf "\npages at the printer %d (of cancelled jobs %d, of aborted jobs %d); printer jobs ended %d, cancelled %d, cut off %d\n", \
    pages_total, cancelled_pages, aborted_pages, printer_ended, printer_cancelled, printer_cut >summary
  printf "busy answers %d; cancels %d (accepted %d); aborted across a restart %d, completed but lost in a restart %d\n", \
    total_busy, cancels, cancels_ok, aborted_restart, lost_in_restart >summary
  for (k in id) ours[id[k]] = 1
  while ((getline line < held) > 0) {
    split(line, h, " ")
    held_n++
    if (!(h[1] in ours)) { others++; other_states[h[2]]++ }
  }
  if (held_n) {
    printf "jobs the server holds at the end %d, %d of them no client followed:", held_n, others >summary
    for (s in other_states) printf " %s %d", s, other_states[s] >summary
    printf " (a busy answer leaves one)\n" >summary
  }
  if (unsent_dead) fault(unsent_dead " more job(s) not sent: the server was gone")
}' "$dir/printer.logs" "$dir/records"
}

if [ -n "$RECOUNT" ]; then
  [ -d "$RECOUNT/clients" ] || { echo "no soak run in $RECOUNT" >&2; exit 2; }
  : >"$RECOUNT/faults.recount"
  : >"$RECOUNT/summary.recount"
  account "$RECOUNT" "$(grep -qs '^the server died' "$RECOUNT/faults" && echo 1 || echo 0)" .recount
  cat "$RECOUNT/summary.recount" "$RECOUNT/faults.recount"
  [ ! -s "$RECOUNT/faults.recount" ]
  exit
fi

for tool in ipptool gs timeout; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
APP=${APP:-$BUILD/app/zebu-printer-app}
STANDIN=${STANDIN:-$BUILD/tools/printer-standin}
if [ ! -x "$APP" ] || [ ! -x "$STANDIN" ]; then
  echo "[soak] building zebu-printer-app and printer-standin in $BUILD"
  [ -f "$BUILD/CMakeCache.txt" ] ||
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DR2J_SANITIZE=ON >/dev/null || exit 2
  cmake --build "$BUILD" --target zebu-printer-app printer-standin -j2 >/dev/null || exit 2
fi

source "$ROOT/tests/e2e/app_lib.sh"
app_init "$APP" "$STANDIN"
D=$APP_DIR
mkdir -p "$D/docs" "$D/clients"
LOG_PID="" CLIENT_PIDS=()
soak_cleanup() {
  local pid
  for pid in "${CLIENT_PIDS[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  app_stop_server
  [ -z "$LOG_PID" ] || { kill "$LOG_PID" 2>/dev/null; wait "$LOG_PID" 2>/dev/null; }
  app_cleanup
}
trap soak_cleanup EXIT
START=$EPOCHREALTIME
say() { echo "[soak] $*"; }
now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$START" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }'; }
# A broken run (not a finding about the application): exit 2, the directory kept.
broken() {
  echo "[soak] BROKEN RUN: $*" >&2
  APP_KEEP=1
  exit 2
}

# --- The plan: format, pages and cancel of every job -------------------------
# The warm-up's three jobs come first, one of each kind, none cancelled.
WARMUP=$((JOBS < 3 ? JOBS : 3))
awk -v jobs="$JOBS" -v seed="$SEED" -v cancel="$CANCEL_PERCENT" -v warm="$WARMUP" -v clients="$CLIENTS" 'BEGIN {
  srand(seed)
  split("pwg pdf pwg", wf); split("1 2 2", wp)
  for (k = 1; k <= jobs; k++) {
    if (k <= warm) { f = wf[k]; p = wp[k]; c = 0; cl = 0 }
    else {
      f = rand() < 0.5 ? "pwg" : "pdf"; p = rand() < 0.5 ? 1 : 2
      c = rand() * 100 < cancel ? 1 : 0; cl = 1 + (k - warm - 1) % clients
    }
    print k, f, p, c, cl
  }
}' >"$D/plan"

# --- The documents: one Ghostscript run each for all PWG and all PDF ---------
cat >"$D/docs/mark.ps" <<'PS'
% K P mark: a page of job K, page P (see the head of app_soak.sh)
/px { 72 mul 600 div } def
/mark {
  /p exch def /k exch def
  /H currentpagedevice /PageSize get 1 get def
  0 setgray
  100 k 128 mod 16 mul add px  H 100 k 128 idiv 16 mul add 64 add px sub  p 64 mul px  64 px rectfill
  showpage
} def
% FILE K N doc: job K's document of N pages into FILE
/doc { /n exch def /k exch def << /OutputFile 3 -1 roll >> setpagedevice 1 1 n { k exch mark } for } def
PS
make_docs() { # FORMAT DEVICE-ARGS...
  local fmt=$1
  shift
  awk -v f="$fmt" -v d="$D/docs" '$2 == f { printf "(%s/doc%d.%s) %d %d doc\n", d, $1, f, $1, $3 }' "$D/plan" >"$D/docs/$fmt.ps"
  [ -s "$D/docs/$fmt.ps" ] || return 0
  gs -q -dSAFER --permit-file-write="$D/docs/" -dBATCH -dNOPAUSE "$@" -sOutputFile=/dev/null \
    "$D/docs/mark.ps" "$D/docs/$fmt.ps" >"$D/docs/$fmt.gs.log" 2>&1
}
make_docs pwg -sDEVICE=pwgraster -dcupsColorSpace=18 -dcupsBitsPerColor=8 -r600 -sPAPERSIZE=a6 -dFIXEDMEDIA ||
  broken "gs pwgraster: $(cat "$D/docs/pwg.gs.log")"
# Only the run's first output file gets the raster's sync word.
for f in "$D"/docs/doc*.pwg; do
  [ -e "$f" ] || continue
  [ "$(head -c 4 "$f")" = RaS2 ] || { printf RaS2 | cat - "$f" >"$f.tmp" && mv "$f.tmp" "$f"; }
done
make_docs pdf -sDEVICE=pdfwrite -sPAPERSIZE=a4 -dFIXEDMEDIA || broken "gs pdfwrite: $(cat "$D/docs/pdf.gs.log")"
while read -r k f _; do [ -s "$D/docs/doc$k.$f" ] || broken "no document for job $k"; done <"$D/plan"

# --- IPP requests ------------------------------------------------------------
ipp_head() {
  echo "{ OPERATION $1 GROUP operation-attributes-tag"
  echo 'ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en'
  echo 'ATTR uri printer-uri $uri ATTR name requesting-user-name soak'
}
{
  ipp_head Print-Job
  echo 'ATTR mimeMediaType document-format $format GROUP job-attributes-tag ATTR name job-name $name'
  echo 'FILE $file STATUS successful-ok DISPLAY job-id }'
} >"$D/print.test"
{
  ipp_head Get-Job-Attributes
  echo 'ATTR integer job-id $job_id'
  echo 'ATTR keyword requested-attributes job-state,job-impressions-completed,job-state-reasons,job-state-message'
  echo 'STATUS successful-ok DISPLAY job-state DISPLAY job-impressions-completed DISPLAY job-state-reasons DISPLAY job-state-message }'
} >"$D/job.test"
{
  ipp_head Get-Jobs
  echo 'ATTR keyword which-jobs $which ATTR keyword requested-attributes job-id,job-state,job-name'
  echo 'STATUS successful-ok DISPLAY job-id DISPLAY job-state DISPLAY job-name }'
} >"$D/jobs.test"
{
  ipp_head Cancel-Job
  echo 'ATTR integer job-id $job_id STATUS successful-ok }'
} >"$D/cancel.test"
# Printer K's name: lp, lp2, lp3, ...
printer_name() { [ "$1" = 1 ] && echo lp || echo "lp$1"; }
PR=lp  # the printer ipp and jobs_list talk to (run_job sets its own)
ipp() { timeout -k 2 20 ipptool -c -T 10 "$(app_uri "$PR")" "$@"; }
# Get-Jobs as "ID STATE NAME" lines.
jobs_list() { ipp -d which="$1" "$D/jobs.test" 2>/dev/null | awk -F, 'NR > 1 && $1 ~ /^[0-9]+$/ { print $1, $2, $3 }'; }
# The same for every printer; with several, the ids name their printer (ID@PRINTER).
all_jobs_list() {
  local p PR
  for p in $(seq 1 "$PRINTERS"); do
    PR=$(printer_name "$p")
    if [ "$PRINTERS" = 1 ]; then jobs_list "$1"; else jobs_list "$1" | awk -v p="$PR" '{ $1 = $1 "@" p; print }'; fi
  done
}

# A CSV line of ipptool -c as space-separated fields, the last one whole:
# quoted fields keep their commas (a list becomes a,b), spaces become _.
csv_fields() {
  awk '{
    n = 0; f = ""; q = 0
    for (i = 1; i <= length($0); i++) {
      c = substr($0, i, 1)
      if (c == "\"") { q = !q; continue }
      if (c == "," && !q) { out[++n] = f; f = ""; continue }
      f = f c
    }
    out[++n] = f
    for (i = 1; i < n; i++) { gsub(/ /, "_", out[i]); printf "%s ", (out[i] == "" ? "-" : out[i]) }
    print out[n]
  }'
}

rand_sleep() { # MIN MAX, in tenths of a second
  local t=$(($1 + RANDOM % ($2 - $1 + 1)))
  sleep "$((t / 10)).$((t % 10))"
}

# One job, as a user's machine sends it: Print-Job, again while the printer
# answers server-error-busy, Cancel-Job when the plan says so (by job-name
# while a raster job still streams), then its state asked until it ends.
# Appends a tab-separated record to FILE:
#   K FMT PAGES CANCEL CLIENT ID SUBMIT BUSY CANCEL-RESULT T-FIRST T-END STATE IMPRESSIONS REASONS MESSAGE
run_job() {
  local rec=$1 k=$2 fmt=$3 pages=$4 cancel=$5 client=$6
  local PR=$(printer_name $((client == 0 ? 1 : 1 + (client - 1) % PRINTERS)))
  local mime=image/pwg-raster id="" submit=ok busy=0 cres=- t0 deadline out rc ipid state="-" imp="-" reasons="-" msg="-"
  [ "$fmt" = pdf ] && mime=application/pdf
  t0=$(now)
  deadline=$((SECONDS + JOB_WAIT))
  out=$D/clients/out.$client
  while :; do
    if [ -e "$D/stop" ]; then submit=stopped; break; fi
    timeout -k 5 "$JOB_WAIT" ipptool -c -T 60 -d format="$mime" -d name="soak-$k" -d file="$D/docs/doc$k.$fmt" \
      "$(app_uri "$PR")" "$D/print.test" >"$out" 2>&1 &
    ipid=$!
    if [ "$cancel" = 1 ]; then
      rand_sleep 0 5
      if kill -0 "$ipid" 2>/dev/null; then  # still streaming or spooling: found by its name
        id=$(jobs_list not-completed | awk -v n="soak-$k" '$3 == n { print $1; exit }')
        [ -n "$id" ] && cres=$(job_cancel "$id")
      fi
    fi
    wait "$ipid"
    rc=$?
    if [ $rc -eq 0 ]; then
      [ -n "$id" ] || id=$(awk -F, 'NR > 1 && $1 ~ /^[0-9]+$/ { print $1; exit }' "$out")
      [ -n "$id" ] || submit="no job-id: $(tr '\n' ' ' <"$out")"
      break
    fi
    if grep -Eqi 'busy|Currently printing another job' "$out"; then
      # The job found by its name was the one the busy answer aborted.
      id="" cres=-
      busy=$((busy + 1))
      [ $SECONDS -lt $deadline ] || { submit=busy-gave-up; break; }
      rand_sleep 3 13
      continue
    fi
    # A raster job cancelled while it streamed may answer with an error.
    [ -n "$id" ] || submit="Print-Job failed (exit $rc): $(tr '\n' ' ' <"$out" | cut -c1-200)"
    break
  done
  if [ -n "$id" ] && [ "$cancel" = 1 ] && [ "$cres" = - ]; then
    rand_sleep 0 2
    cres=$(job_cancel "$id")
  fi
  if [ -n "$id" ]; then
    local reply
    while :; do
      reply=$(ipp -d job_id="$id" "$D/job.test" 2>&1)
      if [ $? -eq 0 ]; then
        read -r state imp reasons msg <<<"$(sed -n 2p <<<"$reply" | csv_fields)"
        case $state in completed | canceled | aborted) break ;; esac
      elif grep -qi 'not found\|does not exist' <<<"$reply"; then
        state=vanished; break
      fi
      [ -e "$D/stop" ] && { state="stopped-while-$state"; break; }
      [ $SECONDS -lt $deadline ] || { state="timeout-while-$state"; break; }
      sleep 0.5
    done
  fi
  [ -n "$id" ] && [ "$PRINTERS" -gt 1 ] && id="$id@$PR"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$k" "$fmt" "$pages" "$cancel" "$client" "${id:--}" \
    "$submit" "$busy" "$cres" "$t0" "$(now)" "$state" "${imp:--}" "${reasons:--}" "${msg:--}" >>"$rec"
}

# Cancel-Job: ok, or the server's reason.
job_cancel() {
  local out
  if out=$(ipp -d job_id="$1" "$D/cancel.test" 2>&1); then echo ok; else tr '\n ' '_' <<<"$out" | cut -c1-60; fi
}

client() { # C: its share of the plan, in order
  RANDOM=$((SEED * 1000 + $1))
  local k f p c cl
  while read -r k f p c cl; do
    [ "$cl" = "$1" ] || continue
    [ -e "$D/stop" ] && break
    run_job "$D/clients/rec.$1" "$k" "$f" "$p" "$c" "$1"
  done <"$D/plan"
}

# --- The server and its measures ---------------------------------------------
rss_kb() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$APP_PID/status" 2>/dev/null; }
fd_count() { ls "/proc/$APP_PID/fd" 2>/dev/null | wc -l; }
fd_list() { for f in /proc/"$APP_PID"/fd/*; do readlink "$f"; done 2>/dev/null | sed 's/\[[0-9]*\]/[]/' | sort | uniq -c; }
app_alive() { kill -0 "$APP_PID" 2>/dev/null; }
# Waits (bounded) until no job is pending or processing, then a moment more
# for connections to close.
wait_idle() {
  local until=$((SECONDS + 60))
  while [ $SECONDS -lt $until ] && [ -n "$(all_jobs_list not-completed)" ]; do sleep 0.5; done
  sleep 2
}
backtrace() { # FILE: every thread of the server, when gdb is there
  command -v gdb >/dev/null || { echo "(gdb is not installed: no backtrace)" >"$1"; return; }
  timeout -k 5 120 gdb -p "$APP_PID" -batch -ex 'set pagination off' -ex 'thread apply all bt' >"$1" 2>&1
}

# --- The printers: printer-standin on one port each, started again after each kill -
# Printer P's stand-in: PRINTER_PID[P], PRINTER_PORT[P], its run INSTANCE[P]
# logging to printer.I.log (one printer) or printer.P-I.log.
PRINTER_PID=() PRINTER_PORT=() INSTANCE=()
for p in $(seq 1 "$PRINTERS"); do PRINTER_PID[p]="" PRINTER_PORT[p]=0 INSTANCE[p]=-1; done
printer_log() { [ "$PRINTERS" = 1 ] && echo "$D/printer.${INSTANCE[$1]}.log" || echo "$D/printer.$1-${INSTANCE[$1]}.log"; }
printer_inst() { [ "$PRINTERS" = 1 ] && echo "${INSTANCE[$1]}" || echo "$1-${INSTANCE[$1]}"; }
standin_pids() {
  local p
  APP_STANDIN_PIDS=()
  for p in $(seq 1 "$PRINTERS"); do [ -z "${PRINTER_PID[p]}" ] || APP_STANDIN_PIDS+=("${PRINTER_PID[p]}"); done
}
printer_start() { # P
  local try log p=$1
  INSTANCE[p]=$((INSTANCE[p] + 1))
  log=$(printer_log "$p")
  for try in 1 2 3 4 5 6 7 8 9 10; do
    "$STANDIN" --listen "${PRINTER_PORT[p]}" >"$log" 2>&1 &
    PRINTER_PID[p]=$!
    standin_pids
    app_poll grep -qs '^listening on ' "$log" && break
    kill "${PRINTER_PID[p]}" 2>/dev/null; wait "${PRINTER_PID[p]}" 2>/dev/null
    PRINTER_PID[p]=""
    standin_pids
    sleep 0.5
  done
  [ -n "${PRINTER_PID[p]}" ] || broken "printer-standin does not listen on port ${PRINTER_PORT[p]}: $(cat "$log")"
  PRINTER_PORT[p]=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
}
# Whether printer P is inside a job: its last line is not a job's end.
printer_in_job() { tail -n 1 "$(printer_log "$1")" | grep -Eq '^job [0-9]+ (start|header|page) '; }
printer_kill() { # P
  local where=idle p=$1
  printer_in_job "$p" && where="mid-job ($(tail -n 1 "$(printer_log "$p")" | awk '{ print $1, $2, $3 ($3 == "page" ? " " $4 : "") }'))"
  echo "kill $(now) $(printer_inst "$p") $where" >>"$D/events"
  kill -KILL "${PRINTER_PID[p]}" 2>/dev/null
  wait "${PRINTER_PID[p]}" 2>/dev/null
  PRINTER_PID[p]=""
  standin_pids  # reaped: its id is no longer ours to signal
  say "printer $(printer_name "$p") killed at $(elapsed) s, $where"
}

# --- The run ------------------------------------------------------------------
say "$JOBS jobs ($WARMUP to warm up), $CLIENTS clients, $PRINTERS printer(s), $RESTARTS printer restarts, ~$CANCEL_PERCENT % cancelled, seed $SEED; files in $D"
: >"$D/events"
for p in $(seq 1 "$PRINTERS"); do printer_start "$p"; done
# The sanitizer holds freed memory back (256 MB by default) before reuse: a
# server that only allocates and frees would seem to grow by that much. A
# small quarantine keeps growth visible and still catches use after free.
# Small freed blocks stay resident while held, so the quarantine fills the
# server's memory by its size over the first jobs after the warm-up (large
# ones, such as a whole page's buffer, are unmapped as they leave it).
# handle_abort: an abort (an uncaught exception, a failed assertion) comes
# with the stack it happened on.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4:handle_abort=1
# The log through a pipe into app.log: PAPPL 1.3.1 keeps only the last 1 MB
# of a log file (it renames it to .O and starts anew), and logging to a
# stderr that is a file of 1 MB or more deadlocks it (its rotation logs
# while holding the log's lock). A pipe has no size. The reader holds the
# pipe open for writing too, so it never sees an end; it is stopped last.
mkfifo "$D/log/app.pipe"
[ ${#APP_AS[@]} -eq 0 ] || chown nobody:nogroup "$D/log/app.pipe"
cat <>"$D/log/app.pipe" >"$D/app.log" &
LOG_PID=$!
# A job whose printer was killed under it ends within the run's own bound.
APP_ENV=(ZEBU_PRINTER_STALL_SECONDS=60)
app_start_server -o log-file="$D/log/app.pipe"
APP_LOG=$D/app.log
for p in $(seq 1 "$PRINTERS"); do app_add_printer "$(printer_name "$p")" "socket://127.0.0.1:${PRINTER_PORT[p]}"; done

stop_reason="" samples=() RSS0="-" FD0="-" HELD0=0
while read -r k f p c cl; do
  [ "$cl" = 0 ] && app_alive && run_job "$D/clients/rec.0" "$k" "$f" "$p" "$c" 0
done <"$D/plan"
if ! app_alive; then
  stop_reason="the server died during the warm-up"
elif cut -f12 "$D/clients/rec.0" | grep -q '^timeout'; then
  stop_reason="a warm-up job did not end within $JOB_WAIT s"
  backtrace "$D/backtrace.txt"
else
  wait_idle
  RSS0=$(rss_kb) FD0=$(fd_count) HELD0=$(all_jobs_list all | wc -l)
  fd_list >"$D/fd.start"
  say "after the warm-up: RSS $RSS0 kB, $FD0 descriptors, $HELD0 jobs held"
fi

CLIENT_PIDS=()
if [ -z "$stop_reason" ]; then
  for c in $(seq 1 "$CLIENTS"); do
    client "$c" &
    CLIENT_PIDS+=($!)
  done
fi
# Bounds of the whole run: each client's jobs one after another, each within
# JOB_WAIT; the run stops when no job has ended for STALL seconds.
STALL=$((JOB_WAIT < 240 ? JOB_WAIT : 240))
RUN_LIMIT=$((120 + (JOBS / CLIENTS + 1) * 20 + RESTARTS * 30))
[ $RUN_LIMIT -lt $((JOB_WAIT * 2)) ] && RUN_LIMIT=$((JOB_WAIT * 2))
done_jobs() { cat "$D"/clients/rec.* 2>/dev/null | wc -l; }
ended_jobs() { cat "$D"/clients/rec.* 2>/dev/null | cut -f12 | grep -cE '^(completed|canceled|aborted)$'; }
restarts=0 last_done=-1 last_change=$SECONDS next_sample=$SECONDS
while [ ${#CLIENT_PIDS[@]} -gt 0 ]; do
  running=0
  for pid in "${CLIENT_PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && running=$((running + 1)); done
  [ $running -eq 0 ] && break
  n=$(done_jobs) ended=$(ended_jobs)
  [ "$ended" != "$last_done" ] && { last_done=$ended; last_change=$SECONDS; }
  if ! app_alive; then stop_reason="the server died"; break; fi
  if [ $((SECONDS - last_change)) -ge $STALL ]; then stop_reason="no job ended for $STALL s"; break; fi
  if [ "$(elapsed)" -ge $RUN_LIMIT ]; then stop_reason="the run's bound of $RUN_LIMIT s passed"; break; fi
  if [ $SECONDS -ge $next_sample ]; then samples+=("$(elapsed)s:$(rss_kb)kB/$(fd_count)fd"); next_sample=$((SECONDS + 10)); fi
  # Restart i when the share i / (restarts + 1) of the clients' jobs is done,
  # inside a job if one comes within 15 s.
  if [ $restarts -lt "$RESTARTS" ] &&
    [ "$n" -ge $((WARMUP + (JOBS - WARMUP) * (restarts + 1) / (RESTARTS + 1))) ]; then
    [ -n "${due:-}" ] || due=$SECONDS
    rp=$((1 + restarts % PRINTERS))
    if printer_in_job "$rp" || [ $((SECONDS - due)) -ge 15 ]; then
      printer_kill "$rp"
      rand_sleep 5 30  # the printer is off for a while
      printer_start "$rp"
      echo "up $(now) $(printer_inst "$rp")" >>"$D/events"
      say "printer $(printer_name "$rp") up again at $(elapsed) s"
      restarts=$((restarts + 1)) due=""
    fi
    sleep 0.05
    continue
  fi
  sleep 0.5
done
if [ -n "$stop_reason" ]; then
  say "stopping: $stop_reason"
  if app_alive && [ ! -s "$D/backtrace.txt" ]; then backtrace "$D/backtrace.txt"; fi
  touch "$D/stop"
fi
for pid in "${CLIENT_PIDS[@]}"; do
  n=60
  while kill -0 "$pid" 2>/dev/null && [ $n -gt 0 ]; do sleep 0.5; n=$((n - 1)); done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
done
CLIENT_PIDS=()
DURATION=$(elapsed)

# --- Accounting --------------------------------------------------------------
FAULTS=$D/faults
: >"$FAULTS"
fault() { echo "$*" >>"$FAULTS"; }
[ -n "$stop_reason" ] && fault "run stopped early: $stop_reason"

ALIVE=1 EXIT="-"
if ! app_alive; then
  ALIVE=0
  wait "$APP_PID"
  EXIT=$?
  APP_PID=""
  fault "the server died (exit status $EXIT): $(grep -v 'Suppressions used\|^  *[0-9]* *[0-9]* libcups\|^---\|count *bytes\|^$' "$D/app.out" | tail -3 | tr '\n' ' ')"
fi
RSS1="-" FD1="-" HELD1="-"
if [ $ALIVE = 1 ]; then
  wait_idle
  RSS1=$(rss_kb) FD1=$(fd_count)
  fd_list >"$D/fd.end"
  # Jobs the server still holds that are not final (the clients' and any
  # other, e.g. one that a busy answer left behind).
  all_jobs_list all >"$D/jobs.end"
  HELD1=$(wc -l <"$D/jobs.end")
  while read -r id st name; do
    case $st in completed | canceled | aborted) ;; *) fault "job $id ($name) is still $st at the end" ;; esac
  done <"$D/jobs.end"
fi
cat "$D"/clients/rec.* 2>/dev/null | sort -n >"$D/records"

# Memory: what the server may legitimately hold on to is the sanitizer's
# quarantine filling up (4 MB, see above), the job history (PAPPL keeps
# every finished job, and each busy answer leaves one too: about 28 kB each
# under the sanitizer as measured here) and the sanitizer allocator's caches
# for the threads that ran jobs (2 to 3 MB over a 60-job run). Allowed: 8 MB
# and 32 kB for each job more in the history. A leaked page buffer (4 MB and more at 600 dpi
# A4) or a job's working set shows within a few jobs. With several printers
# their jobs run at once, each with its page buffers in a malloc arena of
# its thread's that stays mapped: 8 MB more for each printer after the first
# (two printers: 30.7 MB held level from the 44th to the 122nd second of a
# run, then 35.7 MB after a printer restart).
if [ $ALIVE = 1 ] && [ "$RSS0" != - ]; then
  RSS_ALLOWED=$((8192 + 8192 * (PRINTERS - 1) + 32 * (HELD1 - HELD0)))
  [ $((RSS1 - RSS0)) -le $RSS_ALLOWED ] ||
    fault "memory grew from $RSS0 kB to $RSS1 kB (allowed +$RSS_ALLOWED kB); samples: ${samples[*]}"
  # Descriptors: when idle, the printer's connection (PAPPL keeps it open
  # between jobs) may be open or closed; nothing else should differ.
  [ $((FD1 - FD0)) -le 1 ] ||
    fault "open descriptors grew from $FD0 to $FD1: $(diff "$D/fd.start" "$D/fd.end" | grep '^[<>]' | tr '\n' ';')"
fi

spooled=$(find "$D/spool" -mindepth 1 2>/dev/null | sed "s|$D/spool/||" | sort)
[ -z "$spooled" ] || fault "the spool directory is not empty: $(head -20 <<<"$spooled" | tr '\n' ' ')"

account "$D" $((1 - ALIVE)) | tee "$D/notes"
[ "$(wc -l <"$D/records")" -eq "$JOBS" ] || fault "$(wc -l <"$D/records") of $JOBS jobs were tried"

# The server: stopped, it must exit by itself; its stderr and log must hold no
# sanitizer report.
if [ $ALIVE = 1 ]; then
  kill -TERM "$APP_PID"
  n=600
  while kill -0 "$APP_PID" 2>/dev/null && [ $n -gt 0 ]; do sleep 0.1; n=$((n - 1)); done
  if kill -0 "$APP_PID" 2>/dev/null; then
    backtrace "$D/backtrace-stop.txt"
    fault "the server did not exit within 60 s of SIGTERM (threads in backtrace-stop.txt)"
    kill -KILL "$APP_PID"
  fi
  wait "$APP_PID"
  EXIT=$?
  [ $EXIT -eq 0 ] || [ $EXIT -eq 137 ] || fault "the server exited with status $EXIT when stopped"
  APP_PID=""
fi
sleep 0.5  # the log's last lines through the pipe
kill "$LOG_PID" 2>/dev/null
wait "$LOG_PID" 2>/dev/null
LOG_PID=""
sanitizer='ERROR: (Address|Leak)Sanitizer|runtime error:|AddressSanitizer:DEADLYSIGNAL|SUMMARY: [A-Za-z]*Sanitizer'
for f in app.out app.log; do
  grep -Eq "$sanitizer" "$D/$f" && fault "sanitizer report in $f: $(grep -Em3 "$sanitizer" "$D/$f" | tr '\n' ' ')"
done

# --- The summary ---------------------------------------------------------------
echo "== summary (seed $SEED, $CLIENTS clients, $PRINTERS printer(s)) =="
cat "$D/summary"
echo "printer restarts $(grep -c '^kill' "$D/events"): $(awk '$1 == "kill" { $1 = $2 = $3 = ""; printf "%s;", $0 }' "$D/events")"
echo "server RSS $RSS0 kB -> $RSS1 kB, descriptors $FD0 -> $FD1, exit status $EXIT; duration $DURATION s"
[ ${#samples[@]} -gt 0 ] && echo "samples (time: RSS/descriptors): ${samples[*]}"
if [ -s "$FAULTS" ]; then
  echo "== $(wc -l <"$FAULTS") fault(s) =="
  head -60 "$FAULTS"
  [ "$(wc -l <"$FAULTS")" -gt 60 ] && echo "... (all in $FAULTS)"
  # The server's own lines on the jobs named above (its debug chatter left out).
  for job in $(grep -o 'IPP job [0-9]*' "$FAULTS" | awk '!seen[$3]++ { print $3 }' | head -6); do
    echo "== the server's log on job $job =="
    grep -E "\[Job $job\]|device for job $job\." "$D/app.log" | grep -E '^[EWI] |device for job|metrics' |
      grep -v 'Removing job' | cut -c1-220 | head -25
  done
  # Threads waiting on a lock or inside a job or device call, a dozen frames each.
  for f in backtrace.txt backtrace-stop.txt; do
    [ -s "$D/$f" ] || continue
    echo "== $f: threads waiting on a lock or in a job (all in $D/$f) =="
    awk 'function flush() { if (t ~ /lock|futex|papplJob|papplDevice|_papplJob|Device|job/) printf "%s", t }
         /^Thread / { flush(); t = $0 "\n"; n = 0; next }
         /^#/ { if (++n <= 12) t = t $0 "\n" } END { flush() }' "$D/$f" | cut -c1-200 | head -150
  done
  grep -h -A25 -E "$sanitizer" "$D/app.out" "$D/app.log" | head -80
  APP_KEEP=1
  say "FAIL: kept $D"
  exit 1
fi
[ "$KEEP" = 1 ] && APP_KEEP=1
say "PASS"
exit 0
