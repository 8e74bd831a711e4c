# Writes OUTPUT, a C++ header holding the bytes of INPUT as
#   inline constexpr unsigned char NAME[] = {..., 0};  // the bytes and a NUL
#   inline constexpr std::size_t NAME_SIZE = ...;       // without the NUL
# Run as: cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P embed_file.cmake
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
# 16 bytes a line keeps the header readable in a diff.
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${source} by embed_file.cmake; do not edit.\n"
  "#pragma once\n#include <cstddef>\n"
  "inline constexpr unsigned char ${NAME}[] = {\n  ${bytes}0x00};\n"
  "inline constexpr std::size_t ${NAME}_SIZE = ${size};\n")
# Unchanged headers keep their time, so their users are not rebuilt.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
