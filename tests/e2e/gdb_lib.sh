# gdb on the application's server (APP_PID, app_lib.sh), in non-stop mode: a
# thread that hits a breakpoint stops alone while the others run on, so a
# test can hold one side of a race where it wants it. Commands go through a
# FIFO; gdb's output collects in gdb.out (in the current directory).
#
#   gdb_start              attaches and lets every thread run
#   gdb_cmd COMMAND...     one gdb command
#   gdb_wait REGEX [N]     waits for N (default 1) lines of gdb.out matching REGEX
#   gdb_hit_thread N       gdb's number of the thread that hit breakpoint N first
#   gdb_stack THREAD       the thread's stack now (interrupted a moment, then on)
#   gdb_waits_in THREAD LOCK CALLER
#                          whether the thread waits in LOCK (a function of the
#                          C library's, e.g. pthread_rwlock_wrlock) called by CALLER
#   gdb_stop               lets every thread go and leaves the server
GDB_PID=""
GDB_MARK=0

gdb_start() {
  command -v gdb >/dev/null || app_die "gdb is not installed"
  rm -f gdb.in gdb.out
  mkfifo gdb.in
  gdb -nx -q -ex 'set pagination off' -ex 'set confirm off' -ex 'set non-stop on' -ex "attach $APP_PID" \
    -ex 'continue -a &' <gdb.in >gdb.out 2>&1 &
  GDB_PID=$!
  exec 7>gdb.in
  app_poll grep -qs 'Continuing' gdb.out || app_die "gdb could not attach to the server: $(cat gdb.out)"
}

gdb_cmd() { echo "$*" >&7; }

gdb_wait() {
  app_poll sh -c "[ \$(grep -Ec '$1' gdb.out) -ge ${2:-1} ]" || app_die "gdb: no '$1' within ${APP_WAIT}s: $(tail -20 gdb.out)"
}

gdb_hit_thread() {
  local n
  n=$(sed -n "s/^Thread \([0-9]*\) .*hit Breakpoint $1,.*/\1/p" gdb.out | head -n 1)
  [ -n "$n" ] || app_die "gdb: no thread number in: $(grep 'hit Breakpoint' gdb.out)"
  echo "$n"
}

# The stack as the thread is now: what it waits in, when it waits.
gdb_stack() {
  local thread=$1 stops
  GDB_MARK=$((GDB_MARK + 1))
  stops=$(grep -Ec "^Thread $thread .*stopped\.$" gdb.out)
  gdb_cmd "thread $thread"
  gdb_cmd "interrupt"
  gdb_wait "^Thread $thread .*stopped\.$" $((stops + 1))
  gdb_cmd "echo <stack-$GDB_MARK\\n"
  gdb_cmd "bt"
  gdb_cmd "echo stack-$GDB_MARK>\\n"
  gdb_cmd "continue &"
  gdb_wait "stack-$GDB_MARK>"
  sed -n "/<stack-$GDB_MARK/,/stack-$GDB_MARK>/p" gdb.out
}

gdb_waits_in() {
  # The functions of the stack, innermost first; the first one outside the
  # C library's locking is the caller.
  gdb_stack "$1" | sed -n 's/^#[0-9]* *\(0x[0-9a-f]* in \)\{0,1\}\([A-Za-z_0-9]*\) .*/\2/p' >gdb.frames
  grep -q "$2" gdb.frames &&
    [ "$(grep -Ev 'futex|pthread|lll_|^__GI_|^_*syscall' gdb.frames | head -n 1)" = "$3" ]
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
