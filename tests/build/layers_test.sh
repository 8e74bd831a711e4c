#!/bin/bash
# Each layer's library sees only its own folder and the layers below it: an
# include that reaches up must not compile, one that reaches down must.
# Usage: layers_test.sh BUILD_DIR CXX
set -uo pipefail
layers=$1/layers
cxx=$2
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/check.sh"
compiles() {  # LAYER HEADER
  printf '#include "%s"\n' "$2" | "$cxx" -std=c++17 -fsyntax-only -I "$layers/$1" -x c++ - 2>/dev/null
}
fails() { ! compiles "$@"; }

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
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
