# cmake/loader_setup.cmake, the install step that lets programs find
# libtessil.so.0, on a scratch lib/ holding the build's tessil.pc; each case
# tells the script which directories the loader searches and which command
# refreshes its cache (a stand-in that leaves a mark).
#
#   cmake -DSOURCE_DIR=... -DPC_FILE=<build>/tessil.pc -DWORK_DIR=... -P loader_setup_test.cmake
cmake_minimum_required(VERSION 3.20)

set(prefix ${WORK_DIR}/prefix)
set(pc ${prefix}/lib/pkgconfig/tessil.pc)
set(mark ${WORK_DIR}/ldconfig_ran)
set(rpath_line "Libs: -L\${libdir} -Wl,-rpath,\${libdir} -ltessil")

# case: name, loader dirs ("-" for none of ours), refresh command, DESTDIR,
# then what must follow: whether the cache was refreshed and whether
# tessil.pc has the rpath.
set(cases
  "system prefix|${prefix}/lib|touch|-|refreshed|no-rpath"
  "system prefix, through a link to it|${WORK_DIR}/link-to-lib|touch|-|refreshed|no-rpath"
  "system prefix, ldconfig fails (not root)|${prefix}/lib|false|-|not-refreshed|no-rpath"
  "other prefix|/nonexistent/lib|touch|-|not-refreshed|rpath"
  "staged into DESTDIR|/nonexistent/lib|touch|${WORK_DIR}/stage|not-refreshed|no-rpath")

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 loader_dirs)
  list(GET fields 2 refresh)
  list(GET fields 3 destdir)
  list(GET fields 4 want_refresh)
  list(GET fields 5 want_rpath)

  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${prefix}/lib/pkgconfig)
  file(COPY_FILE ${PC_FILE} ${pc})
  file(CREATE_LINK ${prefix}/lib ${WORK_DIR}/link-to-lib SYMBOLIC)
  if(refresh STREQUAL "touch")
    set(command ${CMAKE_COMMAND} -E touch ${mark})
  else()
    set(command ${CMAKE_COMMAND} -E false)
  endif()
  set(env ${CMAKE_COMMAND} -E env --unset=DESTDIR)
  if(NOT destdir STREQUAL "-")
    set(env ${CMAKE_COMMAND} -E env DESTDIR=${destdir})
  endif()

  # Run twice: installing again must not add a second rpath.
  foreach(pass 1 2)
    execute_process(
      COMMAND ${env} ${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${prefix} -DTESSIL_LIBDIR=lib
              "-DTESSIL_LOADER_DIRS=${loader_dirs}" "-DTESSIL_LDCONFIG=${command}"
              -P ${SOURCE_DIR}/cmake/loader_setup.cmake
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${name}: the script failed (${status}):\n${out}\n${err}")
    endif()
  endforeach()

  file(READ ${pc} text)
  string(FIND "${text}" "${rpath_line}" at)
  string(REGEX MATCHALL "-rpath" rpaths "${text}")
  list(LENGTH rpaths rpath_count)
  set(got_rpath no-rpath)
  if(at GREATER_EQUAL 0 AND rpath_count EQUAL 1)
    set(got_rpath rpath)
  elseif(rpath_count GREATER 0)
    set(got_rpath "malformed rpath")
  endif()
  set(got_refresh not-refreshed)
  if(EXISTS ${mark})
    set(got_refresh refreshed)
  endif()
  if(NOT got_rpath STREQUAL want_rpath OR NOT got_refresh STREQUAL want_refresh)
    message(FATAL_ERROR "${name}: want ${want_refresh}, ${want_rpath}; got ${got_refresh}, ${got_rpath}\n"
                        "${out}\n${err}\n${text}")
  endif()
  if(refresh STREQUAL "false" AND NOT err MATCHES "run `ldconfig` as root")
    message(FATAL_ERROR "${name}: no advice to run ldconfig:\n${err}")
  endif()
  message(STATUS "${name}: ${got_refresh}, ${got_rpath}")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
