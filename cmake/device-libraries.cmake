# Where the target's Lua 5.1 and platform libraries are found, natively and
# in a cross build alike.
#
#   -DLUADSL_SYSROOT=DIR          the device's sysroot (LUADSL_ARMHF_SYSROOT is
#                                 the older name of the same option)
#   -DLUADSL_LUA_PC=NAME          Lua's pkg-config file (default lua5.1)
#   -DLUADSL_LUA_INCLUDE_DIR=DIR  a Lua without a .pc file: the directory of
#                                 its lua.h (pkg-config is not used then)
#   -DLUADSL_PLATFORM_<lib>=FILE  one platform library given directly
#
# In a sysroot, pkg-config reads only the sysroot's .pc files, from the usual
# layouts (Debian's multiarch directory, usr/lib and usr/share as Buildroot
# and Yocto install them), with PKG_CONFIG_SYSROOT_DIR so that the paths in
# them lead into the sysroot; the platform libraries are looked for in the
# same layouts and nowhere else.
set(LUADSL_SYSROOT "" CACHE PATH "The device's sysroot (empty: the build machine's own libraries)")
set(LUADSL_LUA_PC lua5.1 CACHE STRING "Name of Lua 5.1's pkg-config file")
set(LUADSL_LUA_INCLUDE_DIR "" CACHE PATH "Directory of lua.h, for a Lua without a pkg-config file")

set(LUADSL_TARGET_SYSROOT "${LUADSL_SYSROOT}")
if(NOT LUADSL_TARGET_SYSROOT AND LUADSL_ARMHF_SYSROOT)
  set(LUADSL_TARGET_SYSROOT "${LUADSL_ARMHF_SYSROOT}")
endif()
if(LUADSL_TARGET_SYSROOT)
  get_filename_component(LUADSL_TARGET_SYSROOT "${LUADSL_TARGET_SYSROOT}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${LUADSL_TARGET_SYSROOT}")
    message(FATAL_ERROR "LUADSL_SYSROOT: ${LUADSL_TARGET_SYSROOT} is not a directory")
  endif()
endif()

set(LUADSL_TARGET_LIB_DIRS "")
set(LUADSL_TARGET_PC_DIRS "")
if(LUADSL_TARGET_SYSROOT)
  set(root "${LUADSL_TARGET_SYSROOT}")
  if(CMAKE_LIBRARY_ARCHITECTURE)
    list(APPEND LUADSL_TARGET_LIB_DIRS ${root}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} ${root}/lib/${CMAKE_LIBRARY_ARCHITECTURE})
    list(APPEND LUADSL_TARGET_PC_DIRS ${root}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig)
  endif()
  list(APPEND LUADSL_TARGET_LIB_DIRS ${root}/usr/lib ${root}/lib)
  list(APPEND LUADSL_TARGET_PC_DIRS ${root}/usr/lib/pkgconfig ${root}/usr/share/pkgconfig)
  unset(root)
endif()

set(LUADSL_POINT_AT_LUA
    "-DLUADSL_SYSROOT=DIR (the sysroot whose .pc files are searched), -DLUADSL_LUA_PC=NAME (a .pc file of another name) or -DLUADSL_LUA_INCLUDE_DIR=DIR (a Lua without a .pc file)")

# Lua 5.1: LUA_INCLUDE_DIRS for the module, and the target PkgConfig::LUA for
# what links an interpreter (the tests, the benchmark, the fuzz targets).
macro(luadsl_find_lua)
  if(LUADSL_LUA_INCLUDE_DIR)
    if(NOT EXISTS "${LUADSL_LUA_INCLUDE_DIR}/lua.h" OR NOT EXISTS "${LUADSL_LUA_INCLUDE_DIR}/lauxlib.h")
      message(FATAL_ERROR "LUADSL_LUA_INCLUDE_DIR: no lua.h and lauxlib.h in ${LUADSL_LUA_INCLUDE_DIR}")
    endif()
    set(LUA_INCLUDE_DIRS "${LUADSL_LUA_INCLUDE_DIR}")
  else()
    find_package(PkgConfig)
    if(NOT PKG_CONFIG_FOUND)
      message(FATAL_ERROR "Lua 5.1: pkg-config is not installed; install it or give ${LUADSL_POINT_AT_LUA}")
    endif()
    if(LUADSL_TARGET_SYSROOT)
      string(REPLACE ";" ":" pc_libdir "${LUADSL_TARGET_PC_DIRS}")
      set(ENV{PKG_CONFIG_LIBDIR} "${pc_libdir}")
      set(ENV{PKG_CONFIG_PATH} "")
      set(ENV{PKG_CONFIG_SYSROOT_DIR} "${LUADSL_TARGET_SYSROOT}")
      # The sysroot's usr/include is not the build machine's: keep its -I.
      set(ENV{PKG_CONFIG_ALLOW_SYSTEM_CFLAGS} 1)
      unset(pc_libdir)
    endif()
    pkg_check_modules(LUA QUIET IMPORTED_TARGET ${LUADSL_LUA_PC})
    if(NOT LUA_FOUND)
      if(LUADSL_TARGET_SYSROOT)
        string(REPLACE ";" ", " where "in ${LUADSL_TARGET_PC_DIRS}")
      else()
        set(where "for ${PKG_CONFIG_EXECUTABLE} (PKG_CONFIG_LIBDIR: '$ENV{PKG_CONFIG_LIBDIR}')")
      endif()
      message(FATAL_ERROR "Lua 5.1 not found: no pkg-config file ${LUADSL_LUA_PC}.pc ${where}. "
                          "Give ${LUADSL_POINT_AT_LUA}.")
    endif()
    message(STATUS "Lua 5.1: ${LUADSL_LUA_PC}.pc, headers in ${LUA_INCLUDE_DIRS}")
  endif()
endmacro()

# One platform library of the device (bb, localize, slab, dslutils), by its
# development name or, as a device's root file system has it, by its
# versioned name only: LUADSL_PLATFORM_<lib>.
function(luadsl_find_platform_library lib)
  set(var LUADSL_PLATFORM_${lib})
  set(names ${lib} lib${lib}.so.1)
  if(LUADSL_TARGET_SYSROOT)
    find_library(${var} NAMES ${names} PATHS ${LUADSL_TARGET_LIB_DIRS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    string(REPLACE ";" ", " where "in ${LUADSL_TARGET_LIB_DIRS}")
  else()
    find_library(${var} NAMES ${names})
    set(where "in the compiler's library directories or CMAKE_PREFIX_PATH")
  endif()
  if(NOT ${var})
    message(FATAL_ERROR "platform library lib${lib} not found (lib${lib}.so or lib${lib}.so.1 ${where}). "
                        "Give the device's sysroot with -DLUADSL_SYSROOT=DIR, or the library itself with "
                        "-D${var}=/path/to/lib${lib}.so.1.")
  endif()
endfunction()
