# Installs a Node test's dependencies (the `openai` client library) into DIR
# from the lock file in SOURCE, once: later runs find them there and need no
# network. The test's own files (*.json, *.mjs) are copied along.
#   cmake -DNPM=... -DSOURCE=... -DDIR=... -P node_install.cmake
file(MAKE_DIRECTORY ${DIR})
file(GLOB files ${SOURCE}/*.json ${SOURCE}/*.mjs)
foreach(f IN LISTS files)
  get_filename_component(name ${f} NAME)
  configure_file(${f} ${DIR}/${name} COPYONLY)
endforeach()
file(READ ${SOURCE}/package.json manifest)
string(JSON wanted GET "${manifest}" dependencies openai)
set(installed "")
if(EXISTS ${DIR}/node_modules/openai/package.json)
  file(READ ${DIR}/node_modules/openai/package.json found)
  string(JSON installed GET "${found}" version)
endif()
if(NOT installed STREQUAL wanted)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --prefer-offline
                  WORKING_DIRECTORY ${DIR} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci failed (status ${status}); the first run needs the npm registry")
  endif()
endif()
