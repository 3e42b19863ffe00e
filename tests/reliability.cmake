# Reliability: hostile input against every component (test_reliability), and
# a separate threads program (test_reliability_threads) that `make test-tsan`
# also builds under ThreadSanitizer.
tessil_add_test(reliability DEPS ffi chat_completions chat_template prompt filter vision liquid jinja util unicode json)

if(TARGET test_reliability)
  # Long single-write inputs run apart. Their sizes keep them far below the
  # timeout even on a slow machine; the timeout only stops a parser that
  # hangs. Linear growth is shown by the benchmarks, not here.
  set_tests_properties(reliability PROPERTIES ENVIRONMENT "GTEST_FILTER=-LongInput.*")
  add_test(NAME reliability_long_input COMMAND test_reliability --gtest_filter=LongInput.*)
  set_tests_properties(reliability_long_input PROPERTIES TIMEOUT 1500 WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
endif()

set(threads_src ${CMAKE_CURRENT_SOURCE_DIR}/reliability/threads/threads_test.cpp)
if(TARGET tessil_prompt AND TARGET tessil_filter AND EXISTS ${threads_src})
  add_executable(test_reliability_threads ${threads_src})
  target_link_libraries(test_reliability_threads PRIVATE GTest::gtest GTest::gtest_main)
  target_include_directories(test_reliability_threads PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  tessil_link_components(test_reliability_threads prompt filter liquid jinja util unicode json)
  add_test(NAME reliability_threads COMMAND test_reliability_threads)
endif()
