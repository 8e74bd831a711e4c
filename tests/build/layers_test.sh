#!/bin/bash
# Each layer's library sees only its own folder and the layers below it: an
# include that reaches up must not compile, one that reaches down must.
# Usage: layers_test.sh BUILD_DIR CXX
set -uo pipefail
build=$(realpath "$1")
layers=$build/layers
cxx=$2
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/check.sh"
# The compiler looks for a quoted include in the current directory first:
# from an empty one, only the layer's view can supply a header.
nowhere=$(mktemp -d)
trap 'rm -rf "$nowhere"' EXIT
cd "$nowhere" || exit 1
compiles() {  # LAYER HEADER
  printf '#include "%s"\n' "$2" | "$cxx" -std=c++17 -fsyntax-only -I "$layers/$1" -x c++ - 2>/dev/null
}
# Refused because the header is out of the layer's sight, not for any other
# error the compiler may find on the way.
fails() {  # LAYER HEADER
  local out
  out=$(printf '#include "%s"\n' "$2" | "$cxx" -std=c++17 -fsyntax-only -I "$layers/$1" -x c++ - 2>&1) && return 1
  grep -q "$2: No such file" <<<"$out"
}

# layer: what it may include (below it) | what it must not (above or beside it)
check compiles imaging base/log.h "imaging sees base"
check fails imaging pagefile/page_files.h "imaging does not see page files"
check fails imaging protocol/printer_link.h "imaging does not see the protocol"
check fails imaging job/print_job.h "imaging does not see the job"
check compiles pagefile base/page.h "page files see base"
check fails pagefile protocol/printer_link.h "page files do not see the protocol"
check fails pagefile imaging/halftone.h "page files do not see imaging"
check compiles protocol base/outcome.h "the protocol sees base"
check fails protocol imaging/zoom.h "the protocol does not see imaging"
check fails protocol pagefile/page_files.h "the protocol does not see page files"
check fails protocol job/print_job.h "the protocol does not see the job"
check fails base imaging/zoom.h "base sees nothing above it"
check compiles job protocol/command_channel.h "the job sees the protocol"
check compiles job imaging/halftone.h "the job sees imaging"
check fails job filter/job_start.h "the job does not see the filter's entry"
# The printer application's rooms: each sees its own folder and the rooms
# below it. A header of a room out of sight is not found at all.
rooms=$build/rooms
room_sees() {  # ROOM HEADER
  local out
  out=$(printf '#include "%s"\n' "$2" | "$cxx" -std=c++17 -fsyntax-only -I "$rooms/$1" -I "$layers/job" \
    -I "$build/third_party/pappl/include" -x c++ - 2>&1)
  ! grep -q "$2: No such file" <<<"$out"
}
room_blind() { ! room_sees "$@"; }
if [ -d "$rooms" ]; then
  check room_sees jobs app/service/shutdown_watch.h "jobs see the service"
  check room_blind jobs app/documents/render_child.h "jobs do not see the documents"
  check room_blind jobs app/printer/zebu_driver.h "jobs do not see the printer"
  check room_sees documents app/jobs/job_run.h "documents see the jobs"
  check room_blind documents app/printer/zebu_driver.h "documents do not see the printer"
  check room_sees printer app/access/access.h "the printer sees who may do what"
  check room_blind access app/jobs/job_run.h "who may do what sees no job"
  check room_blind service app/jobs/job_run.h "the service sees no job"
  check room_blind web app/printer/printer_icons.h "the web texts see nothing else"
fi
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
