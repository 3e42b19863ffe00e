# The `tessil` command, tested through its process interface with pytest.
if(TARGET tessil_cli)
  add_test(NAME cli
           COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/cli)
  # The README examples link libtessil.a, so they need the library's
  # sanitizer runtime when the build is sanitized.
  set(readme_link_flags "")
  if(TESSIL_SANITIZE)
    set(readme_link_flags "-fsanitize=address,undefined")
  endif()
  # Builds without the Python module (e.g. the sanitized one) skip the
  # Python example.
  set(readme_python ON)
  if(NOT TESSIL_BUILD_PYTHON)
    set(readme_python OFF)
  endif()
  set_tests_properties(cli PROPERTIES
    ENVIRONMENT "TESSIL_BIN=$<TARGET_FILE:tessil_cli>;TESSIL_SOURCE_DIR=${PROJECT_SOURCE_DIR};TESSIL_LINK_FLAGS=${readme_link_flags};TESSIL_WITH_PYTHON=${readme_python}")
endif()
