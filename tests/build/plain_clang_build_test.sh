#!/bin/bash
# A plain clang build (no fuzzing, no sanitizers) of the filter must link:
# only the fuzz build may instrument the libraries.
#
# Usage: plain_clang_build_test.sh SOURCE_DIR
set -euo pipefail
command -v clang++ >/dev/null || { echo "SKIP: no clang++"; exit 77; }
build=$(mktemp -d /tmp/r2j-clang-plain.XXXXXX)
trap 'rm -rf "$build"' EXIT
CC=clang CXX=clang++ cmake -S "$1" -B "$build" -DCMAKE_BUILD_TYPE=Release -DR2J_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target raster2jbig
if grep -rq "fsanitize=fuzzer" "$build"/CMakeFiles/r2j_*.dir/flags.make; then
  echo "FAIL: the plain build's libraries are instrumented for the fuzzer"
  exit 1
fi
echo "ok: plain clang build links"
