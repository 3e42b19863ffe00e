# Installs the build tree into a fresh prefix and builds two programs against
# that installation only: examples/c through pkg-config (shared library) and
# a find_package(tessil) project (static library). Then runs both.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=...
#         -DCONFIG=... -P consumer_test.cmake
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${shown}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})

foreach(f include/tessil/tessil.h include/tessil/render.hpp)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB_RECURSE pc_files ${prefix}/tessil.pc)
file(GLOB_RECURSE static_libs ${prefix}/libtessil.a)
file(GLOB_RECURSE shared_libs ${prefix}/libtessil.so)
if(NOT pc_files OR NOT static_libs OR NOT shared_libs)
  message(FATAL_ERROR "missing from the installation: tessil.pc / libtessil.a / libtessil.so")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
get_filename_component(lib_dir ${shared_libs} DIRECTORY)

# examples/c, through pkg-config, with nothing from the build tree.
file(MAKE_DIRECTORY ${WORK_DIR}/example)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} PKG_CONFIG_LIBDIR=${pc_dir}
    make --no-print-directory -C ${SOURCE_DIR}/examples/c OUT=${WORK_DIR}/example)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${WORK_DIR}/example/tessil_example)

# find_package(tessil).
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/find_package -B ${WORK_DIR}/find_package
    -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/find_package)
run(${WORK_DIR}/find_package/consumer)
