# One time_t and one off_t for the whole program, the ones of the libcups it
# links. libcups' API passes both (httpGetDateString, cupsFileSeek, ...), and
# so does PAPPL's to the application (papplSystemAddTimerCallback,
# papplClientRespond): a part built with another width reads its arguments
# from the wrong registers and stack slots. 64-bit systems have one time_t;
# Debian 12's 32-bit ports have a 32-bit one, Debian 13's (but i386) a 64-bit
# one (_TIME_BITS=64, the t64 transition). Files are always 64-bit
# (_FILE_OFFSET_BITS=64; libcups is built so): readdir and stat fail with
# EOVERFLOW on large file systems otherwise.
#
# Sets R2J_TIME_BITS (libcups' time_t in bits) and R2J_TIME_DEFINITIONS
# (what every part is compiled with), adds them to the directory's compile
# definitions, and writes R2J_TIME_ABI_CHECK, a C file that does not
# compile with another time_t or off_t: the filter, the application and
# PAPPL (third_party/pappl) are each built with it.
include(CheckCSourceCompiles)

function(r2j_library_time_bits library out)
  # A C library whose time_t is 64-bit by nature has no other.
  check_c_source_compiles("#include <time.h>
    #if !defined __TIMESIZE || __TIMESIZE != 64
    #error 32-bit time_t by nature
    #endif
    int main(void) { return 0; }" R2J_NATIVE_TIME64)
  if(R2J_NATIVE_TIME64)
    set(${out} 64 PARENT_SCOPE)
    return()
  endif()
  # On a 32-bit one, a library built with _TIME_BITS=64 calls glibc's 64-bit
  # entries (__time64, __clock_gettime64, ...) where another calls time().
  find_program(R2J_READELF NAMES ${CMAKE_READELF} readelf REQUIRED)
  execute_process(COMMAND ${R2J_READELF} --syms --wide ${library}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "Cannot read the symbols of ${library} with ${R2J_READELF}")
  endif()
  if(symbols MATCHES " UND +(__time64|__clock_gettime64|__gmtime64_r|__localtime64_r)(@|\n)")
    set(${out} 64 PARENT_SCOPE)
  elseif(symbols MATCHES " UND +(time|clock_gettime|gmtime_r|localtime_r)(@|\n)")
    set(${out} 32 PARENT_SCOPE)
  else()
    message(FATAL_ERROR "Cannot tell the width of time_t in ${library}: it calls none of time, clock_gettime, gmtime_r, localtime_r")
  endif()
endfunction()

r2j_library_time_bits(${CUPS_LIBRARY} R2J_TIME_BITS)
set(R2J_TIME_DEFINITIONS _FILE_OFFSET_BITS=64)
if(R2J_TIME_BITS EQUAL 64 AND NOT R2J_NATIVE_TIME64)
  list(APPEND R2J_TIME_DEFINITIONS _TIME_BITS=64)
endif()
add_compile_definitions(${R2J_TIME_DEFINITIONS})
message(STATUS "libcups (${CUPS_LIBRARY}) has a ${R2J_TIME_BITS}-bit time_t: building with ${R2J_TIME_DEFINITIONS}")

set(R2J_TIME_ABI_CHECK ${PROJECT_BINARY_DIR}/generated/time_abi_check.c)
file(CONFIGURE OUTPUT ${R2J_TIME_ABI_CHECK} @ONLY CONTENT "\
/* Made by cmake/TimeAbi.cmake: compiles only where time_t and off_t are
   those of the libcups the program links (${CUPS_LIBRARY}). */
#include <sys/types.h>
#include <time.h>
_Static_assert(sizeof(time_t) * 8 == ${R2J_TIME_BITS},
               \"time_t is not libcups' (${R2J_TIME_BITS} bits): compile with ${R2J_TIME_DEFINITIONS} and nothing else that sets _TIME_BITS\");
_Static_assert(sizeof(off_t) == 8, \"off_t is not 64 bits: compile with _FILE_OFFSET_BITS=64\");
")

# TARGET does not build unless its time_t and off_t are libcups'.
function(r2j_check_time_abi target)
  target_sources(${target} PRIVATE ${R2J_TIME_ABI_CHECK})
endfunction()
