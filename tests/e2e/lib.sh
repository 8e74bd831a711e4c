# Shared machinery for printing through a real, private CUPS scheduler into
# printer-standin. Sourced by tests/e2e/cups_e2e_test.sh and
# scripts/run-sample.sh. Needs root: cupsd runs its filters as lp, and the
# filter's fixed spool directory /var/spool/cups/tmp is replaced by a private
# one inside a private mount namespace.
#
#   e2e_begin "USAGE" N ARG...      the head of a test through a private cupsd:
#                                   skipped (77) unless root, N arguments or the
#                                   usage, re-run in a private mount namespace,
#                                   e2e_cleanup (and e2e_also_cleanup, when the
#                                   test defines it) on every way out, CUPS'
#                                   packages installed
#   e2e_install_packages PKG...     apt-get install what is missing
#   e2e_enter_namespace SCRIPT ARG... re-run SCRIPT in a private mount namespace
#   e2e_start_cupsd FILTER          private cupsd whose ServerBin holds FILTER
#                                   ("" = the system's installed filters only)
#   e2e_start_standin NAME ARG...   printer-standin --listen 0 ARG..., log in $E2E_DIR/NAME.log
#   e2e_add_queue QUEUE PPD PORT    queue printing to the stand-in on PORT
#   e2e_print QUEUE FILE LP-ARG...  prints, sets E2E_JOB to the job id
#   e2e_wait_job JOB QUEUE          waits for the job's end; echoes its state
#   e2e_wait_line LOG REGEX         waits for a line in a stand-in's log
#   e2e_cleanup                     stops everything and removes $E2E_DIR
# Before e2e_start_cupsd, E2E_BACKENDS may name backend programs to use
# instead of the system's of the same name (run as root, as CUPS runs a
# backend only its owner may execute), and E2E_DRIVERS files that
# cups-driverd is to find beside the system's drivers (a .drv and its
# message catalogs).
# All waits are bounded (E2E_WAIT seconds, default 180). E2E_KEEP=1 keeps
# $E2E_DIR (logs, page images) for a look after the run.

E2E_WAIT=${E2E_WAIT:-180}
E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$E2E_LIB_DIR/standin_lib.sh"
E2E_DIR=""
E2E_CUPSD_PID=""
E2E_STANDIN_PIDS=()

e2e_log() { echo "[e2e] $*" >&2; }
e2e_die() {
  echo "[e2e] FAIL: $*" >&2
  e2e_show_log
  exit 1
}

# Installs the Debian packages that are missing (apt-get update once).
e2e_install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  e2e_log "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null ||
    e2e_die "cannot install ${missing[*]}"
}

E2E_CUPS_PACKAGES=(cups cups-client cups-filters cups-ppdc cups-ipp-utils ghostscript poppler-utils)

# Re-runs the calling script in its own mount namespace (once), so that the
# bind mount over /var/spool/cups/tmp disappears with it.
e2e_enter_namespace() {
  [ -n "${E2E_IN_NAMESPACE:-}" ] && return 0
  export E2E_IN_NAMESPACE=1
  exec unshare -m --propagation private bash "$@"
}

e2e_begin() {
  local usage=$1 count=$2
  shift 2
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: $(basename "$0") needs root (a private cupsd, a mount namespace)"
    exit 77
  fi
  [ $# -eq "$count" ] || { echo "usage: $0 $usage" >&2; exit 2; }
  e2e_enter_namespace "$0" "$@"
  trap e2e_exit EXIT
  trap 'exit 143' TERM INT
  e2e_install_packages "${E2E_CUPS_PACKAGES[@]}"
}

e2e_exit() {
  e2e_cleanup
  if declare -F e2e_also_cleanup >/dev/null; then e2e_also_cleanup; fi
}

# Waits (bounded) until the command succeeds.
e2e_poll() {
  local tries=$((E2E_WAIT * 10))
  while ! "$@"; do
    tries=$((tries - 1))
    [ $tries -le 0 ] && return 1
    sleep 0.1
  done
}

e2e_port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

e2e_scheduler_up() { lpstat -r 2>/dev/null | grep -q "is running"; }

# Starts a private cupsd in a fresh directory. FILTER is copied, root-owned,
# into a private ServerBin that links everything else to the system's.
e2e_start_cupsd() {
  local filter=$1 d sb port f try
  [ -z "$filter" ] || [ -x "$filter" ] || e2e_die "no filter program at $filter"
  d=$(mktemp -d /tmp/r2j-cups.XXXXXX)
  E2E_DIR=$d
  chmod 755 "$d"  # lp must traverse it to reach ServerBin
  mkdir -p "$d"/{root,spool,tmp,state,cache,log,spooltmp,out} "$d/root/ppd"
  chown root:lp "$d/spooltmp" "$d/tmp" && chmod 1770 "$d/spooltmp" "$d/tmp"  # filters write here
  mkdir -p /var/spool/cups/tmp
  mount --bind "$d/spooltmp" /var/spool/cups/tmp || e2e_die "cannot bind-mount the spool directory"

  sb=$d/serverbin
  mkdir -p "$sb/filter"
  for f in cgi-bin daemon monitor notifier driver; do
    [ -e "/usr/lib/cups/$f" ] && ln -s "/usr/lib/cups/$f" "$sb/$f"
  done
  for f in /usr/lib/cups/filter/*; do ln -s "$f" "$sb/filter/"; done
  mkdir -p "$sb/backend"
  for f in /usr/lib/cups/backend/*; do ln -s "$f" "$sb/backend/"; done
  for f in ${E2E_BACKENDS:-}; do
    rm -f "$sb/backend/$(basename "$f")"
    install -o root -g root -m 744 "$f" "$sb/backend/"
  done
  if [ -n "$filter" ]; then
    rm -f "$sb/filter/raster2jbig"  # an installed one is replaced by the one under test
    install -o root -g root -m 755 "$filter" "$sb/filter/raster2jbig"
  fi
  chmod 755 "$sb" "$sb/filter" "$sb/backend"

  local data_dir=""
  if [ -n "${E2E_DRIVERS:-}" ]; then
    # A DataDir of links to the system's, its drv directory with these added.
    data_dir=$d/data
    mkdir -p "$data_dir/drv"
    for f in /usr/share/cups/*; do [ "$(basename "$f")" = drv ] || ln -s "$f" "$data_dir/"; done
    for f in /usr/share/cups/drv/*; do [ -e "$f" ] && ln -s "$f" "$data_dir/drv/"; done
    for f in $E2E_DRIVERS; do install -o root -g root -m 644 "$f" "$data_dir/drv/"; done
    chmod -R go+rX "$data_dir"
  fi

  for try in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    e2e_port_free "$port" || continue
    cat > "$d/cups-files.conf" <<EOF
User lp
Group lp
SystemGroup root
FileDevice No
ServerRoot $d/root
RequestRoot $d/spool
TempDir $d/tmp
StateDir $d/state
CacheDir $d/cache
ServerBin $sb
${data_dir:+DataDir $data_dir}
AccessLog $d/log/access_log
ErrorLog $d/log/error_log
PageLog $d/log/page_log
EOF
    cat > "$d/cupsd.conf" <<EOF
LogLevel debug
MaxLogSize 0
Listen 127.0.0.1:$port
Listen $d/cups.sock
Browsing No
WebInterface No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
    cupsd -t -c "$d/cupsd.conf" -s "$d/cups-files.conf" >/dev/null 2>&1 ||
      e2e_die "cupsd rejects its configuration: $(cupsd -t -c "$d/cupsd.conf" -s "$d/cups-files.conf" 2>&1)"
    cupsd -f -c "$d/cupsd.conf" -s "$d/cups-files.conf" >"$d/log/cupsd.out" 2>&1 &
    E2E_CUPSD_PID=$!
    export CUPS_SERVER=$d/cups.sock
    export E2E_CUPS_PORT=$port
    if e2e_poll e2e_scheduler_up; then
      e2e_log "cupsd $E2E_CUPSD_PID on 127.0.0.1:$port, files in $d"
      return 0
    fi
    kill "$E2E_CUPSD_PID" 2>/dev/null; wait "$E2E_CUPSD_PID" 2>/dev/null
    E2E_CUPSD_PID=""
  done
  e2e_die "cupsd did not start; see $d/log"
}

# Starts printer-standin as a network printer on a free loopback port and
# sets E2E_STANDIN_PORT and E2E_STANDIN_PID. Its summary goes to
# $E2E_DIR/NAME.log.
e2e_start_standin() {
  local name=$1
  shift
  standin_listen "$E2E_STANDIN" "$E2E_DIR/$name.log" 0 "$@" || e2e_die "printer-standin $name did not start"
  E2E_STANDIN_PID=$STANDIN_PID E2E_STANDIN_PORT=$STANDIN_PORT
  E2E_STANDIN_PIDS+=("$E2E_STANDIN_PID")
}

e2e_add_queue() {
  local queue=$1 ppd=$2 port=$3
  lpadmin -p "$queue" -E -v "socket://127.0.0.1:$port/?snmp=false" -P "$ppd" ||
    e2e_die "lpadmin failed for $queue"
}

e2e_print() {
  local queue=$1 file=$2 out
  shift 2
  out=$(lp -d "$queue" "$@" "$file") || e2e_die "lp failed: $out"
  E2E_JOB=$(sed -n 's/^request id is [^ ]*-\([0-9][0-9]*\) .*/\1/p' <<<"$out")
  [ -n "$E2E_JOB" ] || e2e_die "no job id in: $out"
  e2e_log "job $E2E_JOB on $queue: lp $* $(basename "$file")"
}

# job-state of a job through IPP: 3 pending .. 5 processing, 7 canceled,
# 8 aborted, 9 completed.
e2e_job_state() {
  ipptool -T 5 -d "job_id=$1" "ipp://127.0.0.1:$E2E_CUPS_PORT/printers/$2" \
    "$E2E_LIB_DIR/job-state.test" 2>/dev/null | tail -n 1 | tr -d ' '
}

e2e_job_done() {
  case $(e2e_job_state "$1" "$2") in
    completed | canceled | aborted) return 0 ;;
    *) return 1 ;;
  esac
}

e2e_queue_idle() { lpstat -p "$1" 2>/dev/null | grep -q "is idle"; }

# Waits for the job to end and its processes to be gone; sets E2E_STATE to
# the job's final state.
e2e_wait_job() {
  local job=$1 queue=$2
  e2e_poll e2e_job_done "$job" "$queue" ||
    e2e_die "job $job did not end within ${E2E_WAIT}s (state $(e2e_job_state "$job" "$queue"))"
  e2e_poll e2e_queue_idle "$queue" || e2e_die "queue $queue did not become idle"
  E2E_STATE=$(e2e_job_state "$job" "$queue")
}

e2e_wait_line() { e2e_poll grep -Eqs "$2" "$1" || e2e_die "no line /$2/ in $1 within ${E2E_WAIT}s:
$(cat "$1")"; }

# Shows the filter's and the backend's messages from cupsd's log, for a
# failing run.
e2e_show_log() {
  [ -n "$E2E_DIR" ] && [ -f "$E2E_DIR/log/error_log" ] || return 0
  echo "--- filter messages (error_log, last 60 lines) ---" >&2
  grep -E "raster2jbig|\[Job [0-9]+\] (INFO|ERROR)|PID [0-9]+ .*(exited|crashed|stopped)" "$E2E_DIR/log/error_log" | tail -60 >&2
}

e2e_cleanup() {
  local pid
  for pid in "${E2E_STANDIN_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  if [ -n "$E2E_CUPSD_PID" ]; then
    kill "$E2E_CUPSD_PID" 2>/dev/null
    local n=100
    while kill -0 "$E2E_CUPSD_PID" 2>/dev/null && [ $n -gt 0 ]; do sleep 0.1; n=$((n - 1)); done
    kill -9 "$E2E_CUPSD_PID" 2>/dev/null
  fi
  for pid in "${E2E_STANDIN_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  if [ -n "$E2E_DIR" ]; then
    umount /var/spool/cups/tmp 2>/dev/null
    if [ -n "${E2E_KEEP:-}" ]; then e2e_log "kept $E2E_DIR"; else rm -rf "$E2E_DIR"; fi
  fi
}
