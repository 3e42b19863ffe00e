# Installs the build tree's "library" component (what `make install` puts
# under PREFIX) into a fresh prefix and builds programs against that
# installation only:
#   - pkg-config tessil: examples/c, a C program on the shared library;
#   - pkg-config tessil-cpp: a C++ program on the static library, built with
#     -Wshadow -Werror together with every installed header;
#   - find_package(tessil COMPONENTS CXX): the same C++ program, in a project
#     that sets no C++ standard (tessil::tessil brings C++20);
#   - find_package(tessil COMPONENTS C) with nlohmann_json hidden: a C program.
# Then runs them as a user would, without LD_LIBRARY_PATH (the prefix is not
# one the loader searches, so tessil.pc carries an rpath), runs the installed
# command's help, whose document paths must be the installed documents, and
# uninstalls the prefix with the script `make uninstall` uses, which must
# leave nothing behind.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=...
#         -DCONFIG=... -DPKG_CONFIG=... -DCXX=... -P consumer_test.cmake
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${shown}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG} --component library)
file(COPY_FILE ${BUILD_DIR}/install_manifest_library.txt ${WORK_DIR}/installed_files.txt)

foreach(f include/tessil/tessil.h include/tessil/render.hpp bin/tessil share/doc/tessil/requests.md)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(f IN LISTS installed)
  # Tests, benchmarks and the Python module stay out of a library install.
  if(f MATCHES "test|bench|orvane_tessil|\\.py")
    message(FATAL_ERROR "installed but not part of the library: ${f}")
  endif()
endforeach()
file(GLOB_RECURSE pc_files ${prefix}/tessil.pc)
file(GLOB_RECURSE cpp_pc_files ${prefix}/tessil-cpp.pc)
file(GLOB_RECURSE static_libs ${prefix}/libtessil.a)
file(GLOB_RECURSE shared_libs ${prefix}/libtessil.so)
if(NOT pc_files OR NOT cpp_pc_files OR NOT static_libs OR NOT shared_libs)
  message(FATAL_ERROR "missing from the installation: tessil.pc / tessil-cpp.pc / libtessil.a / libtessil.so")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
file(READ ${pc_files} pc_text)
string(FIND "${pc_text}" "Libs: -L\${libdir} -Wl,-rpath,\${libdir} -ltessil" at)
if(at LESS 0)
  message(FATAL_ERROR "tessil.pc in a prefix the loader does not search has no rpath:\n${pc_text}")
endif()

# pkg-config sees the scratch prefix and, for tessil-cpp's Requires, the
# directory of nlohmann_json.pc; never a tessil installed on the system.
run(${PKG_CONFIG} --variable pcfiledir nlohmann_json)
string(STRIP "${run_output}" json_pc_dir)
set(pkg_env PKG_CONFIG_PATH=${pc_dir} PKG_CONFIG_LIBDIR=${pc_dir}:${json_pc_dir})

# Route 1: pkg-config tessil, examples/c.
file(MAKE_DIRECTORY ${WORK_DIR}/example)
run(${CMAKE_COMMAND} -E env ${pkg_env}
    make --no-print-directory -C ${SOURCE_DIR}/examples/c OUT=${WORK_DIR}/example)
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/example/tessil_example)

# Route 2: pkg-config tessil-cpp, with every public header in the program.
run(${CMAKE_COMMAND} -E env ${pkg_env} ${PKG_CONFIG} --cflags --libs tessil-cpp)
separate_arguments(cpp_flags UNIX_COMMAND "${run_output}")
file(GLOB headers RELATIVE ${prefix}/include ${prefix}/include/tessil/*.h ${prefix}/include/tessil/*.hpp)
set(program "")
foreach(h IN LISTS headers)
  string(APPEND program "#include <${h}>\n")
endforeach()
file(READ ${SOURCE_DIR}/tests/install/find_package/main.cpp main_source)
file(WRITE ${WORK_DIR}/pkg_config_cpp.cpp "${program}${main_source}")
run(${CXX} -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Werror -o ${WORK_DIR}/pkg_config_cpp
    ${WORK_DIR}/pkg_config_cpp.cpp ${cpp_flags})
run(${WORK_DIR}/pkg_config_cpp)

# find_package(tessil), C++ and C.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/find_package -B ${WORK_DIR}/find_package
    -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/find_package)
run(${WORK_DIR}/find_package/consumer)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/find_package_c -B ${WORK_DIR}/find_package_c
    -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=TRUE)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/find_package_c)
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/find_package_c/consumer_c)

# The installed command's help names the installed documents.
run(${prefix}/bin/tessil render --help)
file(REAL_PATH ${prefix}/share/doc/tessil/requests.md installed_doc)
string(FIND "${run_output}" "${installed_doc}" at)
if(at LESS 0)
  message(FATAL_ERROR "the installed help does not name ${installed_doc}:\n${run_output}")
endif()

# Uninstall: every installed file goes, and our own directories with them.
run(${CMAKE_COMMAND} -DMANIFEST=${WORK_DIR}/installed_files.txt -P ${SOURCE_DIR}/cmake/uninstall.cmake)
file(GLOB_RECURSE left ${prefix}/*)
if(left)
  message(FATAL_ERROR "left after uninstall: ${left}")
endif()
foreach(d include/tessil lib/cmake/tessil share/doc/tessil)
  if(IS_DIRECTORY ${prefix}/${d})
    message(FATAL_ERROR "directory left after uninstall: ${d}")
  endif()
endforeach()
