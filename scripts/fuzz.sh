#!/usr/bin/env bash
# Builds a fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs it for a bounded time.
#
#   scripts/fuzz.sh [SECONDS] [libFuzzer flags...]          the raster path (default 60 s)
#   scripts/fuzz.sh --coder [SECONDS] [libFuzzer flags...]  the page coder against libjbig
#
# Raster path: seeds fuzz/corpus/ and tests/fuzz_regressions/ (read only);
# new inputs go to build-fuzz/corpus/. A crash, hang or leak stops the run
# with status 1 and leaves the input in build-fuzz/artifacts/; copy it into
# tests/fuzz_regressions/ so the gtest replays it through the filter.
# Page coder: a page whose bytes differ from libjbig's stops the run the same
# way (its inputs go to build-fuzz/corpus-coder/).
set -euo pipefail
cd "$(dirname "$0")/.."
target=raster_fuzzer
if [ "${1:-}" = --coder ]; then
  target=jbig_coder_fuzzer
  shift
fi
seconds=${1:-60}
shift || true

source scripts/deps.sh
ensure_packages clang libclang-rt-14-dev

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DR2J_SANITIZE=ON \
  -DR2J_TESTS=OFF -DR2J_FUZZ_BUILD=ON >/dev/null
cmake --build "$build" -j2 --target "$target" >/dev/null

mkdir -p "$build/corpus" "$build/corpus-coder" "$build/artifacts"
if [ "$target" = jbig_coder_fuzzer ]; then
  echo "Fuzzing the page coder against libjbig for ${seconds} s"
  exec "$build/fuzz/jbig_coder_fuzzer" "$build/corpus-coder" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$@"
fi
echo "Fuzzing the raster path for ${seconds} s"
# libcups itself allocates a row buffer of the header's cupsBytesPerLine (up
# to 4 GiB, mostly untouched) before the filter sees the header: allow that
# one allocation, and watch the resident size instead.
"$build/fuzz/raster_fuzzer" "$build/corpus" fuzz/corpus tests/fuzz_regressions \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=4500 -max_len=65536 \
  -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$@"
