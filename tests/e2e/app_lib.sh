# Shared machinery for the printer application's tests: the application on
# a loopback port with its own state, spool and log in a temporary
# directory, printer-standin as the printer, ipptool as the client.
#
#   app_init APP STANDIN            temporary directory, the user the app runs as
#   app_run ARG...                  runs zebu-printer-app (sub-commands reach the server)
#   app_start_server [OPT...]       the server on a free loopback port: APP_PORT, APP_PID;
#                                   file:// devices inside $APP_DIR; with APP_SAME_PORT=1
#                                   on the port of the last start (for a client that keeps the URI)
#   app_stop_server                 stops it (bounded)
#   app_start_standin NAME ARG...   printer-standin --listen 0 ARG... (standin_lib.sh): STANDIN_PORT,
#                                   STANDIN_PID, log $APP_DIR/NAME.log
#   app_start_standin_on NAME PORT ARG...  the same on PORT (a printer back on its address)
#   app_start_never_accepts NAME    a port that never completes a connection: STANDIN_PORT
#   app_connecting PORT             whether the server's connect to PORT waits for an answer
#   app_off_port                    a loopback port nothing listens on: OFF_PORT
#   app_add_printer NAME URI        adds a printer with the family's driver
#   app_print PRINTER FILE FORMAT [ATTR-LINE...]
#                                   Print-Job through ipptool; APP_JOB is the job id
#   app_wait_job PRINTER JOB        waits for the job's end; APP_STATE its job-state
#   app_small_jpeg FILE             a one-page JPEG to print (Ghostscript)
#   app_cleanup                     stops everything, removes $APP_DIR
#   app_skip_if_emulated WHY        exit 77 when the application is another
#                                   machine's program, run here by an emulator
# As root the application runs as nobody, so that its socket, state and
# spool stay in the temporary directory and off /run, /var/lib and /var/spool.
# All waits are bounded (APP_WAIT seconds, default 120); none is a timing check.

APP_WAIT=${APP_WAIT:-120}
APP_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$APP_LIB_DIR/standin_lib.sh"
APP_DIR=""
APP_LOG=""
APP_PID=""
APP_STANDIN_PIDS=()
APP_AS=()
APP_ENV=()  # further VAR=VALUE for the server's environment

app_log() { echo "[app] $*" >&2; }
app_die() {
  echo "[app] FAIL: $*" >&2
  [ -n "$APP_DIR" ] && [ -f "$APP_LOG" ] && { echo "--- app.log (last 40 lines) ---" >&2; tail -40 "$APP_LOG" >&2; }
  exit 1
}

app_poll() {
  local tries=$((APP_WAIT * 10))
  while ! "$@"; do
    tries=$((tries - 1))
    [ $tries -le 0 ] && return 1
    sleep 0.1
  done
}

app_init() {
  APP_BIN=$(realpath "$1")
  APP_STANDIN=$(realpath "$2")
  command -v ipptool >/dev/null || { echo "SKIP: ipptool (cups-ipp-utils) is not installed"; exit 77; }
  APP_DIR=$(mktemp -d /tmp/r2j-app.XXXXXX)
  chmod 755 "$APP_DIR"
  mkdir -p "$APP_DIR"/{home,tmp,spool,log,out}
  APP_UID=$(id -u)
  if [ "$APP_UID" -eq 0 ]; then
    chown nobody:nogroup "$APP_DIR"/{home,tmp,spool,log}
    APP_AS=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    APP_UID=$(id -u nobody)
  fi
  APP_LOG=$APP_DIR/log/app.log
  trap app_cleanup EXIT
}

# Under qemu-user (scripts/cross-check.sh) the server's process is the
# emulator's: gdb attaches to qemu, not to the application.
app_skip_if_emulated() {
  local machine
  machine=$(LC_ALL=C readelf -h "$APP_BIN" 2>/dev/null | sed -n 's/^ *Machine: *//p')
  [ "$machine" = "$(LC_ALL=C readelf -h "$BASH" 2>/dev/null | sed -n 's/^ *Machine: *//p')" ] && return 0
  echo "SKIP: $(basename "$APP_BIN") is a program for $machine, run here by an emulator: $1"
  exit 77
}

app_run() { "${APP_AS[@]}" env HOME="$APP_DIR/home" TMPDIR="$APP_DIR/tmp" "$APP_BIN" "$@"; }

app_port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A loopback port nothing listens on (a printer that is off): OFF_PORT.
app_off_port() {
  local try p
  for try in $(seq 20); do
    p=$((20000 + RANDOM % 30000))
    app_port_free "$p" && { OFF_PORT=$p; return 0; }
  done
  app_die "no free port for a printer that is off"
}

# Whether the server process still runs (not a zombie).
app_alive() {
  local state
  state=$(ps -o stat= -p "$APP_PID" 2>/dev/null) && [ -n "$state" ] && [ "${state:0:1}" != Z ]
}

# Whether the server process itself holds a socket listening on APP_PORT
# (not some other program that took the port).
app_listens() {
  local port inode
  port=$(printf ':%04X' "$APP_PORT")
  for inode in $(awk -v p="$port" '$4 == "0A" && substr($2, length($2) - 4) == p { print $10 }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null); do
    find "/proc/$APP_PID/fd" -lname "socket:\[$inode\]" 2>/dev/null | grep -q . && return 0
  done
  return 1
}

# The sub-commands start a private server of their own when the server's
# socket is not there yet: wait for it first.
app_up() { [ -S "$APP_DIR/tmp/zebu-printer-app$APP_UID.sock" ] && app_listens; }

# Waits for the server to be up; gives up at once when it has exited.
app_wait_up() {
  local tries=$((APP_WAIT * 10))
  until app_up; do
    app_alive || return 1
    tries=$((tries - 1))
    [ $tries -le 0 ] && return 1
    sleep 0.1
  done
}

app_start_server() {
  local try
  for try in 1 2 3 4 5; do
    if [ -z "${APP_SAME_PORT:-}" ] || [ -z "${APP_PORT:-}" ]; then
      APP_PORT=$((20000 + RANDOM % 30000))
      app_port_free "$APP_PORT" || continue
    fi
    # Not through app_run: $! must be the server itself.
    "${APP_AS[@]}" env HOME="$APP_DIR/home" TMPDIR="$APP_DIR/tmp" "${APP_ENV[@]}" "$APP_BIN" server -o server-port="$APP_PORT" \
      -o listen-hostname=localhost -o spool-directory="$APP_DIR/spool" -o log-file="$APP_LOG" -o log-level=debug \
      -o file-directory="$APP_DIR" \
      "$@" >>"$APP_DIR/app.out" 2>&1 &
    APP_PID=$!
    if app_wait_up; then
      app_log "zebu-printer-app $APP_PID on localhost:$APP_PORT, files in $APP_DIR"
      return 0
    fi
    # It exited (another program took the port first, say) or never came up.
    app_alive && app_log "zebu-printer-app $APP_PID did not listen on $APP_PORT within ${APP_WAIT}s"
    kill "$APP_PID" 2>/dev/null; wait "$APP_PID" 2>/dev/null
  done
  app_die "zebu-printer-app did not start: $(cat "$APP_DIR/app.out")"
}

app_stop_server() {
  [ -n "$APP_PID" ] || return 0
  kill "$APP_PID" 2>/dev/null
  local n=200
  while kill -0 "$APP_PID" 2>/dev/null && [ $n -gt 0 ]; do sleep 0.1; n=$((n - 1)); done
  kill -9 "$APP_PID" 2>/dev/null
  wait "$APP_PID" 2>/dev/null
  APP_PID=""
}

app_start_standin() {
  local name=$1
  shift
  app_start_standin_on "$name" 0 "$@"
}

app_start_standin_on() {
  local name=$1 port=$2
  shift 2
  standin_listen "$APP_STANDIN" "$APP_DIR/$name.log" "$port" "$@" || app_die "printer-standin $name did not start on port $port"
  APP_STANDIN_PIDS+=("$STANDIN_PID")
}

# A printer whose packets are dropped, as a listener that never accepts
# (tests/e2e/never-accepts.py): each connect to it waits in SYN-SENT.
app_start_never_accepts() {
  local log=$APP_DIR/$1.log
  python3 "$APP_LIB_DIR/never-accepts.py" >"$log" 2>&1 &
  STANDIN_PID=$!
  APP_STANDIN_PIDS+=("$STANDIN_PID")
  app_poll grep -qs '^listening on ' "$log" || app_die "never-accepts.py did not start: $(cat "$log")"
  STANDIN_PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
}

app_connecting() {
  local port inode
  port=$(printf ':%04X' "$1")
  for inode in $(awk -v p="$port" '$4 == "02" && substr($3, length($3) - 4) == p { print $10 }' /proc/net/tcp); do
    find "/proc/$APP_PID/fd" -lname "socket:\[$inode\]" 2>/dev/null | grep -q . && return 0
  done
  return 1
}

app_add_printer() {
  app_run add -d "$1" -v "$2" -m zebu_lp5200 >/dev/null || app_die "cannot add printer $1 ($2)"
}

app_uri() { echo "ipp://localhost:$APP_PORT/ipp/print/$1"; }

# Print-Job of FILE as FORMAT; every further argument is one ipptool ATTR
# line of the job group, e.g. "integer copies 2".
app_print() {
  local printer=$1 file=$2 format=$3 t out
  shift 3
  t=$(mktemp "$APP_DIR/print.XXXXXX.test")
  {
    echo '{ NAME "Print-Job" OPERATION Print-Job'
    echo 'GROUP operation-attributes-tag'
    echo 'ATTR charset attributes-charset utf-8'
    echo 'ATTR naturalLanguage attributes-natural-language en'
    echo 'ATTR uri printer-uri $uri'
    echo 'ATTR name requesting-user-name tester'
    echo "ATTR mimeMediaType document-format $format"
    echo 'GROUP job-attributes-tag'
    local a
    for a in "$@"; do echo "ATTR $a"; done
    echo "FILE $file"
    echo 'STATUS successful-ok'
    echo 'DISPLAY job-id }'
  }>"$t"
  # A raster job streams while it prints: the printer answers
  # server-error-busy while it holds its device (another job, a status
  # query); a client tries again, as CUPS does.
  local tries=100
  until out=$(ipptool -T "${APP_IPP_TIMEOUT:-30}" "$(app_uri "$printer")" "$t" 2>&1); do
    tries=$((tries - 1))
    grep -q "Currently printing another job" <<<"$out" && [ $tries -gt 0 ] || app_die "Print-Job of $(basename "$file") failed: $out"
    sleep 0.2
  done
  APP_JOB=$(sed -n 's/^ *\([0-9][0-9]*\) *$/\1/p' <<<"$out" | tail -n 1)
  [ -n "$APP_JOB" ] || app_die "no job id in: $out"
  app_log "job $APP_JOB on $printer: $(basename "$file") $*"
}

# Print-Job in the background (a streamed raster job answers only once it
# has printed); APP_BG_PID is the client.
app_print_bg() {
  ipptool -T 300 -f "$2" -d filetype="$3" "$(app_uri "$1")" /usr/share/cups/ipptool/print-job.test \
    >"$APP_DIR/bg-print.out" 2>&1 &
  APP_BG_PID=$!
}

# A simple request (OPERATION and its attributes) to the printer; prints
# the DISPLAY lines.
app_ipp() {
  local printer=$1 t
  t=$(mktemp "$APP_DIR/op.XXXXXX.test")
  {
    echo "{ OPERATION $2 GROUP operation-attributes-tag"
    echo 'ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en'
    echo 'ATTR uri printer-uri $uri ATTR name requesting-user-name tester'
    echo "$3"
    echo "STATUS successful-ok ${4:-} }"
  } >"$t"
  ipptool -T 10 "$(app_uri "$printer")" "$t" 2>&1
}

# Requests as any client makes them, run with the prefix in RUN (empty: here;
# e.g. ip netns exec NS: from another host).
#   app_req URI OPERATION USER EXPECTED-STATUS [ATTR-LINE...] WHAT-TO-DISPLAY [-FLAG]
#     one request (WHAT-TO-DISPLAY "" for nothing); ipptool's exit status
#     says whether the status came
#   app_answer URI OPERATION USER [ATTR-LINE...]
#     how the server answered: its IPP status (client-error-forbidden, ...),
#     http-401/http-403/http-426 for an HTTP refusal with no IPP response,
#     or no-answer (nothing came back: a dead or silent server)
#   app_answers ANSWER URI OPERATION USER [ATTR-LINE...] MESSAGE
#     whether the server answered the request exactly so
app_req() {
  local uri=$1 op=$2 user=$3 status=$4 t a
  shift 4
  local display=${*: -1} flags=()
  case $display in -*) flags=("$display"); set -- "${@:1:$#-1}"; display=${*: -1} ;; esac
  t=$(mktemp "$APP_DIR/req.XXXXXX.test")
  {
    echo "{ OPERATION $op GROUP operation-attributes-tag"
    echo 'ATTR charset attributes-charset utf-8 ATTR naturalLanguage attributes-natural-language en'
    case $uri in */ipp/system) echo 'ATTR uri system-uri $uri' ;; *) echo 'ATTR uri printer-uri $uri' ;; esac
    echo "ATTR name requesting-user-name $user"
    for a in "${@:1:$#-1}"; do echo "$a"; done
    echo "STATUS $status"
    [ -n "$display" ] && echo "DISPLAY $display"
    echo '}'
  } >"$t"
  ${RUN[@]+"${RUN[@]}"} ipptool "${flags[@]}" -T 20 "$uri" "$t" 2>&1 </dev/null
}
app_answer() {
  local out status received message
  out=$(app_req "$1" "$2" "$3" successful-ok "${@:4}" "" -tv)
  status=$(sed -n 's/^ *status-code = \([a-z-]*\) .*/\1/p' <<<"$out" | tail -n 1)
  message=$(sed -n 's/^ *status-code = [a-z-]* (\(.*\))$/\1/p' <<<"$out" | tail -n 1)
  received=$(sed -n 's/^ *RECEIVED: \([0-9]*\) bytes in response.*/\1/p' <<<"$out" | tail -n 1)
  if [ -n "$received" ] && [ "$received" -gt 0 ] && [ -n "$status" ]; then
    echo "$status"
  elif [ "$received" = 0 ]; then
    # An HTTP error instead of an IPP response, as libcups names it.
    case $message in
      Unauthorized) echo http-401 ;;
      Forbidden) echo http-403 ;;
      "Upgrade Required") echo http-426 ;;
      *) echo "http: $message" ;;
    esac
  else
    echo "no-answer: $(tail -n 2 <<<"$out" | tr '\n' ' ')"
  fi
}
app_answers() {
  local got
  got=$(app_answer "${@:2}")
  [ "$got" = "$1" ] || { echo "     (answered $got, not $1)"; return 1; }
}

# The id of the printer's job being processed, if any.
app_active_job() {
  app_ipp "$1" Get-Jobs "ATTR keyword which-jobs not-completed ATTR keyword requested-attributes job-id" \
    "DISPLAY job-id" | sed -n 's/^ *\([0-9][0-9]*\) *$/\1/p' | head -n 1
}

app_job_state() {
  ipptool -T 5 -d "job_id=$2" "$(app_uri "$1")" "$APP_LIB_DIR/job-state.test" 2>/dev/null | tail -n 1 | tr -d ' '
}

app_job_done() {
  case $(app_job_state "$1" "$2") in
    completed | canceled | aborted) return 0 ;;
    *) return 1 ;;
  esac
}

app_wait_job() {
  app_poll app_job_done "$1" "$2" || app_die "job $2 did not end within ${APP_WAIT}s (state $(app_job_state "$1" "$2"))"
  APP_STATE=$(app_job_state "$1" "$2")
}

# Prints to PRINTER (a printer-standin writing LOG) and waits until the job
# completed and the stand-in saw it end with its pages; JOB_LINES holds the
# stand-in's lines of the job (the one with a job header among those after
# the mark).
#   app_print_read PRINTER LOG FILE FORMAT [ATTR-LINE...]
app_print_read() {
  local printer=$1 log=$2 mark n
  shift 2
  mark=$(wc -l <"$log")
  app_print "$printer" "$@"
  app_wait_job "$printer" "$APP_JOB"
  [ "$APP_STATE" = completed ] || app_die "job $APP_JOB ended $APP_STATE: $(app_ipp "$printer" Get-Job-Attributes \
    "ATTR integer job-id $APP_JOB ATTR keyword requested-attributes job-state-message" "DISPLAY job-state-message" | tail -n 1)"
  app_poll sh -c "tail -n +$((mark + 1)) '$log' | grep -Eq '^job [0-9]+ end EndOfJob pages=[1-9]'" ||
    app_die "the stand-in did not see job $APP_JOB end: $(tail -n +$((mark + 1)) "$log")"
  n=$(tail -n +$((mark + 1)) "$log" | sed -n 's/^job \([0-9]*\) header .*/\1/p' | head -n 1)
  JOB_LINES=$(tail -n +$((mark + 1)) "$log" | grep "^job $n ")
}
app_pages() { grep -c "^job [0-9]* page " <<<"$JOB_LINES"; }
app_page_field() { # FIELD PAGE: a page line's value
  grep "^job [0-9]* page $2 " <<<"$JOB_LINES" | tr ' ' '\n' | sed -n "s/^$1=//p"
}

app_wait_line() {
  app_poll grep -Eqs "$2" "$1" || app_die "no line /$2/ in $1 within ${APP_WAIT}s:
$(cat "$1")"
}

# The spool directory holds no page file of any job.
app_no_page_files() { ! ls "$APP_DIR/spool" | grep -q -- '-jbig'; }

# A small JPEG, an A4 page at 50 dpi with a gray square, readable by the
# server's user (Ghostscript).
app_small_jpeg() {
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -r50 -sPAPERSIZE=a4 -sOutputFile="$1" \
    -c "0.5 setgray 100 100 200 200 rectfill showpage" && chmod a+r "$1" || app_die "gs jpeggray failed"
}

app_cleanup() {
  local pid
  app_stop_server
  for pid in "${APP_STANDIN_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${APP_STANDIN_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  if [ -n "$APP_DIR" ]; then
    if [ -n "${APP_KEEP:-}" ]; then app_log "kept $APP_DIR"; else rm -rf "$APP_DIR"; fi
  fi
}

# --- The packaged service as systemd starts it, without systemd (root only).
#   svc_unit_values UNIT KEY         the values of the unit's KEY= lines
#   svc_start UNIT APP LIB CACHE [OPTION...]
#       runs the unit's ExecStart, with APP for /usr/bin/zebu-printer-app and
#       OPTION... appended, as the unit's User= (SVC_UID; when that user is
#       not made on this machine, as when the package is not installed, a
#       fresh uid with no passwd entry stands in, as for DynamicUser=yes),
#       the unit's SupplementaryGroups and UMask, its Environment lines, and
#       its state and cache directories made in LIB and CACHE (for /var/lib
#       and /var/cache) as LIB/NAME, owned by that user (with DynamicUser=yes
#       as LIB/private/NAME, linked from LIB/NAME, and reachable only inside
#       the server's own mount namespace); the runtime directory in /run.
#       Then the ExecStartPost lines, as root.
#       Sets SVC_PID, SVC_STATE, SVC_CACHE, SVC_RUNTIME, SVC_LOG.
#   svc_stop_post                    the ExecStopPost lines, and the runtime
#                                    directory removed, as on a stop (the
#                                    server's output, SVC_LOG, is kept)
# Commands are split on blanks: the unit quotes nothing.
svc_unit_values() { sed -n "s/^$2=//p" "$1"; }

svc_expand() { sed -e "s|%S|$SVC_LIB|g" -e "s|%C|$SVC_CACHE_ROOT|g" -e "s|%t|/run|g" -e 's|%%|%|g' <<<"$1"; }

svc_start() {
  local unit=$1 app=$2 e post try u groups mask mode
  SVC_UNIT=$unit SVC_LIB=$3 SVC_CACHE_ROOT=$4
  shift 4
  local state_name cache_name runtime_name
  state_name=$(svc_unit_values "$unit" StateDirectory)
  cache_name=$(svc_unit_values "$unit" CacheDirectory)
  runtime_name=$(svc_unit_values "$unit" RuntimeDirectory)
  [ -n "$state_name" ] && [ -n "$cache_name" ] && [ -n "$runtime_name" ] ||
    app_die "$unit lacks a StateDirectory, CacheDirectory or RuntimeDirectory"
  SVC_UID="" SVC_GID=""
  local user dynamic=""
  user=$(svc_unit_values "$unit" User)
  [ "$(svc_unit_values "$unit" DynamicUser)" = yes ] && dynamic=1
  if [ -z "$dynamic" ] && [ -n "$user" ] && getent passwd "$user" >/dev/null; then
    SVC_UID=$(id -u "$user") SVC_GID=$(id -g "$user")
  else
    for try in $(seq 20); do
      u=$((61184 + RANDOM % 4000))
      getent passwd "$u" >/dev/null || getent group "$u" >/dev/null || { SVC_UID=$u SVC_GID=$u; break; }
    done
    [ -n "$SVC_UID" ] || app_die "no free uid for the service"
  fi
  SVC_STATE=$SVC_LIB/$state_name SVC_CACHE=$SVC_CACHE_ROOT/$cache_name SVC_RUNTIME=/run/$runtime_name
  local dirs=("$SVC_LIB:$state_name:$(svc_unit_values "$unit" StateDirectoryMode)"
    "$SVC_CACHE_ROOT:$cache_name:$(svc_unit_values "$unit" CacheDirectoryMode)") d root name
  for d in "${dirs[@]}"; do
    IFS=: read -r root name mode <<<"$d"
    if [ -n "$dynamic" ]; then
      install -d -m 0700 "$root/private"
      install -d -o "$SVC_UID" -g "$SVC_GID" -m "${mode:-0755}" "$root/private/$name"
      ln -sfn "private/$name" "$root/$name"
    else
      # A folder an earlier DynamicUser=yes start left in private/ comes back,
      # as systemd moves it when the unit no longer has a dynamic user.
      if [ -L "$root/$name" ] && [ -d "$root/private/$name" ]; then
        rm "$root/$name"
        mv "$root/private/$name" "$root/$name"
      fi
      install -d -o "$SVC_UID" -g "$SVC_GID" -m "${mode:-0755}" "$root/$name"
    fi
    # What an earlier start (another uid) left is handed over, as systemd
    # does when the directory's owner is not the service's user.
    chown -R "$SVC_UID:$SVC_GID" "$root/$name/"
  done
  install -d -o "$SVC_UID" -g "$SVC_GID" -m "$(svc_unit_values "$unit" RuntimeDirectoryMode)" "$SVC_RUNTIME"
  groups=$(svc_unit_values "$unit" SupplementaryGroups | tr ' ' ',')
  mask=$(svc_unit_values "$unit" UMask)
  local env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/ LANG=C.UTF-8
    STATE_DIRECTORY="$SVC_STATE" CACHE_DIRECTORY="$SVC_CACHE" RUNTIME_DIRECTORY="$SVC_RUNTIME"
    ASAN_OPTIONS=detect_leaks=0)
  while read -r e; do [ -n "$e" ] && env+=("$(svc_expand "$e")"); done < <(svc_unit_values "$unit" Environment)
  local cmd
  read -ra cmd <<<"$(svc_expand "$(svc_unit_values "$unit" ExecStart)")"
  [ "${cmd[0]:-}" = /usr/bin/zebu-printer-app ] || app_die "ExecStart runs ${cmd[0]:-nothing}, not /usr/bin/zebu-printer-app"
  cmd[0]=$app
  # PrivateTmp: a temporary directory of its own.
  SVC_TMP=$(mktemp -d /tmp/r2j-svctmp.XXXXXX)
  chmod 1777 "$SVC_TMP"
  SVC_LOG=$SVC_TMP.log
  # In the server's mount namespace the private/ folders, 0700 root outside,
  # show only the service's own directory, as systemd arranges it.
  local setup="set -e; umask ${mask:-0022}"
  [ -n "$dynamic" ] && setup="set -e; mkdir -p $SVC_TMP.stage/s $SVC_TMP.stage/c
    mount --bind $SVC_LIB/private/$state_name $SVC_TMP.stage/s
    mount --bind $SVC_CACHE_ROOT/private/$cache_name $SVC_TMP.stage/c
    mount -t tmpfs -o mode=0755 tmpfs $SVC_LIB/private
    mount -t tmpfs -o mode=0755 tmpfs $SVC_CACHE_ROOT/private
    mkdir $SVC_LIB/private/$state_name $SVC_CACHE_ROOT/private/$cache_name
    mount --move $SVC_TMP.stage/s $SVC_LIB/private/$state_name
    mount --move $SVC_TMP.stage/c $SVC_CACHE_ROOT/private/$cache_name
    umask ${mask:-0022}"
  app_log "ExecStart as uid $SVC_UID (groups $groups): ${cmd[*]} $*"
  unshare -m --propagation private bash -c "$setup"'
    exec setpriv --reuid='"$SVC_UID"' --regid='"$SVC_GID"' --groups='"$groups"' env -i "$@"' \
    svc "${env[@]}" TMPDIR="$SVC_TMP" "${cmd[@]}" "$@" >"$SVC_LOG" 2>&1 &
  SVC_PID=$!
  while read -r post; do
    [ "${post:0:1}" = + ] || app_die "an ExecStartPost without + runs as the service's user: $post"
    read -ra cmd <<<"$(svc_expand "${post:1}")"
    "${cmd[@]}" || app_die "ExecStartPost failed: $post"
  done < <(svc_unit_values "$unit" ExecStartPost)
}

svc_stop_post() {
  local post cmd
  while read -r post; do
    read -ra cmd <<<"$(svc_expand "${post#+}")"
    "${cmd[@]}"
  done < <(svc_unit_values "$SVC_UNIT" ExecStopPost)
  rm -rf "$SVC_RUNTIME" "$SVC_TMP" "$SVC_TMP.stage"
}
