# The client-library check of the chat-completion chunks: a Node program run
# with the official `openai` package validates every chunk stream the chat,
# python and cli tests wrote to ${PROJECT_BINARY_DIR}/chat_chunks. The package is
# installed into the build tree once (a fixture), then used offline.
find_program(TESSIL_NODE NAMES node nodejs)
find_program(TESSIL_NPM NAMES npm)
if(TARGET test_chat_completions AND TESSIL_NODE AND TESSIL_NPM)
  set(node_dir ${PROJECT_BINARY_DIR}/chat_node)
  add_test(NAME chat_node_install
           COMMAND ${CMAKE_COMMAND} -DNPM=${TESSIL_NPM} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/chat_completions/node
                   -DDIR=${node_dir} -P ${PROJECT_SOURCE_DIR}/cmake/node_install.cmake)
  set_tests_properties(chat_node_install PROPERTIES FIXTURES_SETUP chat_node_modules TIMEOUT 600)
  add_test(NAME chat_node COMMAND ${TESSIL_NODE} ${node_dir}/check_chunks.mjs ${PROJECT_BINARY_DIR}/chat_chunks)
  # After the tests that write the chunks.
  set_tests_properties(chat_node PROPERTIES FIXTURES_REQUIRED chat_node_modules DEPENDS "chat_completions;python;cli")
elseif(TARGET test_chat_completions)
  message(STATUS "chat_node check skipped: node and npm not found (make deps installs them)")
endif()
