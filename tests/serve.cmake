# The gateway of `tessil serve`: its GoogleTest program (with the replaying
# test backend), the backend as a program for the client-library test, the
# command's process test (signals, curl) and the loopback load test.
# Every TIMEOUT here only guards against a hang: each program takes seconds,
# and none of their verdicts reads a clock (the load test prints its figures).
if(TARGET tessil_serve)
  add_library(serve_replay_backend_lib STATIC ${CMAKE_CURRENT_SOURCE_DIR}/serve/replay_backend.cpp)
  target_include_directories(serve_replay_backend_lib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/serve)
  target_link_libraries(serve_replay_backend_lib PUBLIC PkgConfig::CPPHTTPLIB nlohmann_json::nlohmann_json)

  add_executable(serve_replay_backend ${CMAKE_CURRENT_SOURCE_DIR}/serve/replay_backend_main.cpp)
  target_link_libraries(serve_replay_backend PRIVATE serve_replay_backend_lib)

  add_executable(test_serve ${CMAKE_CURRENT_SOURCE_DIR}/serve/gateway_test.cpp)
  target_link_libraries(test_serve PRIVATE GTest::gtest GTest::gtest_main serve_replay_backend_lib)
  target_compile_definitions(test_serve PRIVATE TESSIL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  tessil_link_components(test_serve serve chat_completions prompt filter liquid jinja util unicode json)
  add_test(NAME serve COMMAND test_serve)
  set_tests_properties(serve PROPERTIES TIMEOUT 600)
endif()

if(TARGET tessil_serve AND TARGET tessil_cli)
  # The gateway against hostile clients and a hostile backend (raw sockets
  # on loopback, short deadlines, generous hang guards, memory read from
  # /proc).
  foreach(side clients backend)
    add_test(NAME serve_hostile_${side}
             COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/serve/test_hostile_${side}.py)
    set_tests_properties(serve_hostile_${side} PROPERTIES TIMEOUT 600
      ENVIRONMENT "TESSIL_BIN=$<TARGET_FILE:tessil_cli>;TESSIL_REPLAY_BACKEND=$<TARGET_FILE:serve_replay_backend>;TESSIL_SOURCE_DIR=${PROJECT_SOURCE_DIR};TESSIL_SANITIZED=$<BOOL:${TESSIL_SANITIZE}>")
  endforeach()
  add_test(NAME serve_process
           COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/serve/test_serve_process.py)
  set_tests_properties(serve_process PROPERTIES TIMEOUT 600
    ENVIRONMENT "TESSIL_BIN=$<TARGET_FILE:tessil_cli>;TESSIL_REPLAY_BACKEND=$<TARGET_FILE:serve_replay_backend>;TESSIL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endif()

# The official `openai` client library (npm) against the gateway: installed
# into the build tree once (a fixture), then used offline.
find_program(TESSIL_NODE NAMES node nodejs)
find_program(TESSIL_NPM NAMES npm)
if(TARGET tessil_serve AND TARGET tessil_cli AND TESSIL_NODE AND TESSIL_NPM)
  set(serve_node_dir ${PROJECT_BINARY_DIR}/serve_node)
  add_test(NAME serve_node_install
           COMMAND ${CMAKE_COMMAND} -DNPM=${TESSIL_NPM} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/serve/node
                   -DDIR=${serve_node_dir} -P ${PROJECT_SOURCE_DIR}/cmake/node_install.cmake)
  set_tests_properties(serve_node_install PROPERTIES FIXTURES_SETUP serve_node_modules TIMEOUT 600)
  add_test(NAME serve_node
           COMMAND ${TESSIL_NODE} ${serve_node_dir}/chat_client.mjs $<TARGET_FILE:tessil_cli>
                   $<TARGET_FILE:serve_replay_backend> ${CMAKE_CURRENT_SOURCE_DIR}/serve/data)
  set_tests_properties(serve_node PROPERTIES FIXTURES_REQUIRED serve_node_modules TIMEOUT 600)
elseif(TARGET tessil_serve)
  message(STATUS "serve_node test skipped: node and npm not found (make deps installs them)")
endif()

# The loopback load test (sized to finish well within a minute here); its
# latency figures are printed, the verdict is only "nothing lost or reordered".
if(TARGET tessil_serve)
  add_executable(serve_load ${CMAKE_CURRENT_SOURCE_DIR}/serve/load_test.cpp)
  target_link_libraries(serve_load PRIVATE serve_replay_backend_lib)
  tessil_link_components(serve_load serve chat_completions prompt filter liquid jinja util unicode json)
  # A sanitized Debug build is many times slower: a smaller load there.
  if(TESSIL_SANITIZE)
    set(serve_load_size 16 300 1 2000)
  else()
    set(serve_load_size 64 2000 1 2000)
  endif()
  add_test(NAME serve_load COMMAND serve_load ${CMAKE_CURRENT_SOURCE_DIR}/serve/data ${serve_load_size})
  set_tests_properties(serve_load PROPERTIES TIMEOUT 600)
endif()
