# Cross-compiling for another Debian architecture with Debian's cross
# compilers (crossbuild-essential-ARCH) against a sysroot holding that
# architecture's Debian libraries (scripts/cross-check.sh makes one):
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake \
#         -DR2J_CROSS_ARCH=armhf -DCMAKE_SYSROOT=/path/to/sysroot ...
#
# The built programs and tests run under qemu-user (qemu-user-static):
# CMake runs the test programs through it, with the sysroot as their root
# for libraries.
set(R2J_CROSS_ARCH "" CACHE STRING "The Debian architecture to build for (arm64, armhf, s390x, ...)")
if(NOT R2J_CROSS_ARCH OR NOT CMAKE_SYSROOT)
  message(FATAL_ERROR "debian-cross.cmake needs -DR2J_CROSS_ARCH=ARCH and -DCMAKE_SYSROOT=DIR")
endif()
# try_compile projects read this file again and need the same two values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES R2J_CROSS_ARCH CMAKE_SYSROOT)

execute_process(COMMAND dpkg-architecture -a${R2J_CROSS_ARCH} -qDEB_HOST_GNU_TYPE
  OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
execute_process(COMMAND dpkg-architecture -a${R2J_CROSS_ARCH} -qDEB_HOST_GNU_CPU
  OUTPUT_VARIABLE cpu OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND dpkg-architecture -a${R2J_CROSS_ARCH} -qDEB_HOST_MULTIARCH
  OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(failed OR NOT triplet)
  message(FATAL_ERROR "dpkg-architecture does not know the architecture ${R2J_CROSS_ARCH}")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cpu})
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${multiarch})

# Libraries, headers and CMake packages from the sysroot only; programs
# (cups-config, ppdc, pkg-config) from this machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files and puts the sysroot before the
# paths they name (PAPPL's configure gets the same settings).
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CMAKE_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_SYSROOT}/usr/lib/${multiarch}/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# qemu names some processors as the kernel does, not as GNU does.
set(qemu_cpu ${cpu})
if(cpu STREQUAL "powerpc64le")
  set(qemu_cpu ppc64le)
elseif(cpu MATCHES "^i[3-6]86$")
  set(qemu_cpu i386)
endif()
find_program(R2J_QEMU NAMES qemu-${qemu_cpu}-static qemu-${qemu_cpu})
if(R2J_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${R2J_QEMU} -L ${CMAKE_SYSROOT})
endif()
