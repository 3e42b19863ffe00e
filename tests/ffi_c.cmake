# The C interface, exercised from programs written in C (compiled as C, not
# C++). Each program links only the C entry points and components it calls,
# so a family's test builds while another family is still in progress. The
# programs run under valgrind when it is available, so that a leak, double
# free or invalid read fails the suite.
find_program(TESSIL_VALGRIND valgrind)

#   tessil_add_c_test(<name> FFI <src/ffi sources> COMPONENTS <components>)
function(tessil_add_c_test name)
  cmake_parse_arguments(T "" "" "FFI;COMPONENTS" ${ARGN})
  foreach(c IN LISTS T_COMPONENTS)
    if(NOT TARGET tessil_${c})
      message(STATUS "C test ${name} skipped: component ${c} not present yet")
      return()
    endif()
  endforeach()
  set(srcs ${CMAKE_CURRENT_SOURCE_DIR}/ffi_c/${name}.c)
  foreach(f IN LISTS T_FFI)
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/src/ffi/${f})
  endforeach()
  add_executable(c_${name} ${srcs})
  target_include_directories(c_${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(c_${name} PRIVATE nlohmann_json::nlohmann_json)
  tessil_link_components(c_${name} ${T_COMPONENTS})
  set_target_properties(c_${name} PROPERTIES LINKER_LANGUAGE CXX)
  target_compile_definitions(c_${name} PRIVATE TESSIL_VERSION_STRING="${PROJECT_VERSION}")
  if(TESSIL_VALGRIND AND NOT TESSIL_SANITIZE)
    add_test(NAME c_${name} COMMAND ${TESSIL_VALGRIND} --error-exitcode=1 --leak-check=full
             --errors-for-leak-kinds=definite,indirect $<TARGET_FILE:c_${name}>)
  else()
    add_test(NAME c_${name} COMMAND c_${name})
  endif()
endfunction()

# The size and field offsets of every public structure: the header alone.
tessil_add_c_test(layout_test)

tessil_add_c_test(vision_test FFI guard.cpp vision_ffi.cpp COMPONENTS vision util unicode json)

# The shared failure guard, from C++ (an internal failure cannot be provoked
# through the public functions).
add_executable(test_ffi_guard ${CMAKE_CURRENT_SOURCE_DIR}/ffi_c/guard_test.cpp
               ${PROJECT_SOURCE_DIR}/src/ffi/guard.cpp)
target_include_directories(test_ffi_guard PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(test_ffi_guard PRIVATE GTest::gtest GTest::gtest_main)
add_test(NAME ffi_guard COMMAND test_ffi_guard)

tessil_add_c_test(filter_test FFI guard.cpp filter_ffi.cpp COMPONENTS filter util unicode json)

# Raw token bytes, document ids from the request, the reasoning state, the
# version and the log callback.
tessil_add_c_test(filter_server_test
                  FFI guard.cpp filter_ffi.cpp filter_history_ffi.cpp log_ffi.cpp version_ffi.cpp
                  COMPONENTS filter prompt liquid jinja util unicode json)

tessil_add_c_test(render_test FFI guard.cpp render_ffi.cpp render_options.cpp render_json.cpp log_ffi.cpp jinja_limits.cpp
                  COMPONENTS prompt filter liquid jinja util unicode json)

tessil_add_c_test(chat_completions_test FFI guard.cpp chat_completions_ffi.cpp
                  COMPONENTS chat_completions prompt filter liquid jinja util unicode json)

tessil_add_c_test(chat_template_test FFI guard.cpp chat_template_ffi.cpp jinja_limits.cpp
                  COMPONENTS chat_template jinja util unicode json)
