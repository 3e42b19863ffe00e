# The `tessil` command, tested through its process interface with pytest.
if(TARGET tessil_cli)
  add_test(NAME cli
           COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/cli)
  set_tests_properties(cli PROPERTIES
    ENVIRONMENT "TESSIL_BIN=$<TARGET_FILE:tessil_cli>;TESSIL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endif()
