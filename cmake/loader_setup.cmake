# Run at install time, after libtessil.so and tessil.pc are in place: makes
# programs linked with `pkg-config --libs tessil` find libtessil.so.0 when
# they start.
#   - Into a directory the dynamic loader searches (/usr/local/lib, /usr/lib,
#     any directory of /etc/ld.so.conf): refresh the loader's cache with
#     ldconfig, as a distribution's package does after installing a library.
#   - Anywhere else: the installed tessil.pc gains an rpath to its own lib
#     directory, so that such a program runs without LD_LIBRARY_PATH.
#   - Into a DESTDIR (a package being staged): neither; the package installs
#     into its real place later and its own scripts run ldconfig.
#
# Inputs (set by the install code in CMakeLists.txt; a test may set them in
# script mode, cmake -D... -P loader_setup.cmake):
#   CMAKE_INSTALL_PREFIX  where the library was installed
#   TESSIL_LIBDIR         the library directory under it (lib, lib64...)
#   TESSIL_LOADER_DIRS    the directories the loader searches; default: what
#                         `ldconfig -v -N -X` reports
#   TESSIL_LDCONFIG       the command that refreshes the cache; default ldconfig
cmake_minimum_required(VERSION 3.20)

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()

set(_tessil_libdir "${CMAKE_INSTALL_PREFIX}/${TESSIL_LIBDIR}")
if(IS_ABSOLUTE "${TESSIL_LIBDIR}")
  set(_tessil_libdir "${TESSIL_LIBDIR}")
endif()
file(REAL_PATH "${_tessil_libdir}" _tessil_libdir)

find_program(_tessil_ldconfig NAMES ldconfig PATHS /sbin /usr/sbin)
if(NOT DEFINED TESSIL_LDCONFIG)
  set(TESSIL_LDCONFIG ${_tessil_ldconfig})
endif()
if(NOT DEFINED TESSIL_LOADER_DIRS)
  set(TESSIL_LOADER_DIRS "")
  if(_tessil_ldconfig)
    # -N: read the configuration without writing the cache; -X: no links.
    # Each searched directory starts a line, "DIR: (from ...)".
    execute_process(COMMAND ${_tessil_ldconfig} -v -N -X OUTPUT_VARIABLE _tessil_out ERROR_QUIET)
    string(REGEX MATCHALL "(^|\n)/[^:\n]*:" _tessil_lines "${_tessil_out}")
    foreach(line IN LISTS _tessil_lines)
      string(REGEX REPLACE "^\n?(/[^:\n]*):$" "\\1" dir "${line}")
      list(APPEND TESSIL_LOADER_DIRS "${dir}")
    endforeach()
  endif()
  # The loader's trusted directories, searched even without a cache.
  list(APPEND TESSIL_LOADER_DIRS /lib /usr/lib /lib64 /usr/lib64)
endif()

# Compared as real paths: /lib is often a link to /usr/lib.
set(_tessil_searched FALSE)
foreach(dir IN LISTS TESSIL_LOADER_DIRS)
  if(EXISTS "${dir}")
    file(REAL_PATH "${dir}" dir)
  endif()
  if(dir STREQUAL _tessil_libdir)
    set(_tessil_searched TRUE)
  endif()
endforeach()

if(_tessil_searched)
  if(TESSIL_LDCONFIG)
    execute_process(COMMAND ${TESSIL_LDCONFIG} RESULT_VARIABLE _tessil_status OUTPUT_QUIET ERROR_QUIET)
    if(_tessil_status EQUAL 0)
      message(STATUS "Refreshed the dynamic loader's cache (ldconfig)")
      return()
    endif()
  endif()
  # Not root, most likely: the library is in place but the loader's cache
  # does not know it yet.
  message(WARNING "could not refresh the dynamic loader's cache; run `ldconfig` as root so that "
                  "programs find libtessil.so.0 in ${_tessil_libdir}")
  return()
endif()

# Elsewhere: the rpath goes into the installed tessil.pc, next to -L.
set(_tessil_pc "${_tessil_libdir}/pkgconfig/tessil.pc")
if(EXISTS "${_tessil_pc}")
  file(READ "${_tessil_pc}" _tessil_text)
  if(NOT _tessil_text MATCHES "-rpath")
    set(_tessil_libs "Libs: -L\${libdir} -ltessil")
    string(FIND "${_tessil_text}" "${_tessil_libs}" _tessil_at)
    if(_tessil_at LESS 0)
      message(FATAL_ERROR "${_tessil_pc} has no line \"${_tessil_libs}\" to add the rpath to")
    endif()
    string(REPLACE "${_tessil_libs}" "Libs: -L\${libdir} -Wl,-rpath,\${libdir} -ltessil"
           _tessil_text "${_tessil_text}")
    file(WRITE "${_tessil_pc}" "${_tessil_text}")
  endif()
  message(STATUS "${_tessil_libdir} is not searched by the dynamic loader: tessil.pc adds an rpath to it")
endif()
