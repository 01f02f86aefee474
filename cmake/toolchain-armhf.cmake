# Cross build for 32-bit ARM (arm-linux-gnueabihf) with Debian's cross
# compilers and the armhf multiarch packages (Lua 5.1, GoogleTest):
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# Test programs run under qemu-arm (CMAKE_CROSSCOMPILING_EMULATOR), so test
# discovery and ctest work on the build machine. For a device's own sysroot,
# set LUADSL_SYSROOT (or its older name LUADSL_ARMHF_SYSROOT): the compilers
# get it as --sysroot, and Lua and the platform libraries are looked for in
# its usual layouts (cmake/device-libraries.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(LUADSL_ARMHF_TRIPLET arm-linux-gnueabihf)
set(CMAKE_LIBRARY_ARCHITECTURE ${LUADSL_ARMHF_TRIPLET})

set(CMAKE_C_COMPILER ${LUADSL_ARMHF_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LUADSL_ARMHF_TRIPLET}-g++)
# GCC's notes that the passing of some std:: iterators changed in GCC 7.1
# concern only mixing with code built by older compilers.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Where the target's headers and libraries are: the cross toolchain's own tree
# and the multiarch directories of the armhf packages (/usr/lib/<triplet>,
# /usr/include/<triplet>, found under the root "/" by the library architecture).
set(LUADSL_SYSROOT "" CACHE PATH "The device's sysroot (empty: the build machine's multiarch tree)")
set(LUADSL_ARMHF_SYSROOT "" CACHE PATH "Older name of LUADSL_SYSROOT")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUADSL_SYSROOT LUADSL_ARMHF_SYSROOT)
set(LUADSL_ARMHF_ROOT "${LUADSL_SYSROOT}")
if(NOT LUADSL_ARMHF_ROOT)
  set(LUADSL_ARMHF_ROOT "${LUADSL_ARMHF_SYSROOT}")
endif()
if(LUADSL_ARMHF_ROOT)
  get_filename_component(LUADSL_ARMHF_ROOT "${LUADSL_ARMHF_ROOT}" ABSOLUTE)
  set(CMAKE_SYSROOT ${LUADSL_ARMHF_ROOT})
  set(CMAKE_FIND_ROOT_PATH ${LUADSL_ARMHF_ROOT})
else()
  set(CMAKE_FIND_ROOT_PATH /usr/${LUADSL_ARMHF_TRIPLET} /)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config for the multiarch tree: the triplet's wrapper where one is
# installed, otherwise the build machine's pkg-config restricted to the armhf
# .pc files. In a sysroot, the build reads the sysroot's .pc files instead.
# LUADSL_ARMHF_PC_PATH: directories of .pc files searched first, for
# libraries built for the target outside that tree (scripts/test-armhf: a Lua
# with the device's single-precision numbers).
set(LUADSL_ARMHF_PC_PATH "" CACHE STRING "Directories of the target's .pc files searched first (: between them)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUADSL_ARMHF_PC_PATH)
if(NOT LUADSL_ARMHF_ROOT)
  find_program(LUADSL_ARMHF_PKG_CONFIG ${LUADSL_ARMHF_TRIPLET}-pkg-config)
  if(LUADSL_ARMHF_PKG_CONFIG)
    set(PKG_CONFIG_EXECUTABLE ${LUADSL_ARMHF_PKG_CONFIG} CACHE FILEPATH "pkg-config for the target")
  else()
    set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${LUADSL_ARMHF_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
  endif()
  set(ENV{PKG_CONFIG_PATH} "${LUADSL_ARMHF_PC_PATH}")
endif()

# Test programs run under user-mode emulation. Without a sysroot they use the
# armhf multiarch loader and libraries (libc6:armhf, libstdc++6:armhf): "-L /"
# keeps qemu from looking elsewhere. Not "-L /usr/arm-linux-gnueabihf": that
# takes the cross toolchain's loader, which then still finds the multiarch
# libc in /lib/arm-linux-gnueabihf, a different build of glibc whose private
# interface it does not match (a forked child crashes at once).
find_program(LUADSL_QEMU_ARM qemu-arm)
if(LUADSL_QEMU_ARM)
  if(LUADSL_ARMHF_ROOT)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LUADSL_QEMU_ARM} -L ${LUADSL_ARMHF_ROOT})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LUADSL_QEMU_ARM} -L /)
  endif()
endif()
