# Checks of the documentation against the sources (pytest, no build needed).
add_test(NAME docs
         COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/docs)
set_tests_properties(docs PROPERTIES WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                     ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
