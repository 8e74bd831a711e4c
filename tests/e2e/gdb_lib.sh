# gdb on the application's server (APP_PID, app_lib.sh), in non-stop mode: a
# thread that hits a breakpoint stops alone while the others run on, so a
# test can hold one side of a race where it wants it. Commands go through a
# FIFO; gdb's output collects in gdb.out (in the current directory).
#
#   gdb_start              attaches and lets every thread run
#   gdb_cmd COMMAND...     one gdb command
#   gdb_break SPEC...      a breakpoint (break SPEC...), set once this returns
#   gdb_wait REGEX [N]     waits for N (default 1) lines of gdb.out matching REGEX
#   gdb_output COMMAND...  runs the commands and prints what gdb answered
#   gdb_hit_thread N       gdb's number of the thread that hit breakpoint N first
#   gdb_stack THREAD       the thread's stack now (interrupted a moment, then on)
#   gdb_waits_in THREAD LOCK CALLER
#                          whether the thread waits in LOCK (a function of the
#                          C library's, e.g. pthread_rwlock_wrlock) called by CALLER
#   gdb_lwp THREAD         the thread's kernel id
#   gdb_mutex_owner THREAD the kernel id of the thread that holds the mutex
#                          THREAD waits for in pthread_mutex_lock
#   gdb_stop               lets every thread go and leaves the server
GDB_PID=""

gdb_start() {
  command -v gdb >/dev/null || app_die "gdb is not installed"
  rm -f gdb.in gdb.out
  mkfifo gdb.in
  gdb -nx -q -ex 'set pagination off' -ex 'set confirm off' -ex 'set non-stop on' -ex "attach $APP_PID" \
    -ex 'continue -a &' <gdb.in >gdb.out 2>&1 &
  GDB_PID=$!
  exec 7>gdb.in
  app_poll grep -qs 'Continuing' gdb.out || app_die "gdb could not attach to the server: $(cat gdb.out)"
  # A thread whose stop at the attach gdb reports only after that first
  # continue stays stopped (Avahi's thread, say): go on until all run.
  local try
  for try in 1 2 3 4 5 6 7 8 9 10; do
    gdb_output 'info threads' | grep -E '^[* ] +[0-9]+ +Thread ' | grep -qv '(running)' || return 0
    gdb_cmd 'continue -a &'
    sleep 0.2
  done
  app_die "gdb: threads of the server stay stopped: $(tail -20 gdb.out)"
}

gdb_cmd() { echo "$*" >&7; }

# A breakpoint, in place once this returns (gdb numbers them from 1).
gdb_break() {
  local n=$(($(grep -Ec '^(\(gdb\) )*Breakpoint [0-9]+ at ' gdb.out) + 1))
  gdb_cmd "break $*"
  gdb_wait "Breakpoint $n at " || app_die "gdb: breakpoint $n ($*) was not set"
}

gdb_wait() {
  app_poll sh -c "[ \$(grep -Ec '$1' gdb.out) -ge ${2:-1} ]" || app_die "gdb: no '$1' within ${APP_WAIT}s: $(tail -20 gdb.out)"
}

gdb_hit_thread() {
  local n
  n=$(sed -n "s/^Thread \([0-9]*\) .*hit Breakpoint $1,.*/\1/p" gdb.out | head -n 1)
  [ -n "$n" ] || app_die "gdb: no thread number in: $(grep 'hit Breakpoint' gdb.out)"
  echo "$n"
}

# Runs gdb COMMANDs and prints their output (between marks of its own).
gdb_output() {
  local mark=$RANDOM$RANDOM$RANDOM c
  gdb_cmd "echo <out-$mark\\n"
  for c in "$@"; do gdb_cmd "$c"; done
  gdb_cmd "echo out-$mark>\\n"
  gdb_wait "out-$mark>"
  sed -n "/<out-$mark/,/out-$mark>/p" gdb.out
}

# Runs gdb COMMANDs with the thread interrupted a moment, then lets it go
# on; prints their output.
gdb_with_stopped() {
  local thread=$1 stops
  shift
  stops=$(grep -Ec "^Thread $thread .*stopped\.$" gdb.out)
  gdb_cmd "thread $thread"
  gdb_cmd "interrupt"
  gdb_wait "^Thread $thread .*stopped\.$" $((stops + 1))
  gdb_output "$@"
  gdb_cmd "continue &"
}

gdb_stack() { gdb_with_stopped "$1" bt; }

gdb_waits_in() {
  # The functions of the stack, innermost first; the first one outside the
  # C library's locking is the caller.
  gdb_stack "$1" >gdb.stack
  sed -n 's/^\((gdb) \)*#[0-9]* *\(0x[0-9a-f]* in \)\{0,1\}\([A-Za-z_0-9]*\) .*/\3/p' gdb.stack >gdb.frames
  grep -q "$2" gdb.frames &&
    [ "$(grep -Ev 'futex|pthread|lll_|^__GI_|^_*syscall' gdb.frames | head -n 1)" = "$3" ]
}

gdb_lwp() {
  gdb_output 'info threads' | sed -n "s/^[* ] *$1 *Thread [0-9a-fx]* (LWP \([0-9]*\)).*/\1/p"
}

gdb_mutex_owner() {
  gdb_with_stopped "$1" 'frame function ___pthread_mutex_lock' 'print mutex->__data.__owner' >gdb.owner
  sed -n 's/^\((gdb) \)*\$[0-9]* = \([0-9]*\)$/\2/p' gdb.owner | tail -n 1
}

gdb_stop() {
  [ -n "$GDB_PID" ] || return 0
  gdb_cmd 'delete'
  gdb_cmd 'continue -a &'
  gdb_cmd 'detach'
  gdb_cmd 'quit'
  exec 7>&-
  local n=100
  while kill -0 "$GDB_PID" 2>/dev/null && [ $n -gt 0 ]; do sleep 0.1; n=$((n - 1)); done
  kill "$GDB_PID" 2>/dev/null
  wait "$GDB_PID" 2>/dev/null
  GDB_PID=""
}
