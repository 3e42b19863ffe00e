# Installs the Node check's dependencies (the `openai` client library) into
# DIR from the lock file, once: later runs find them there and need no
# network.   cmake -DNPM=... -DSOURCE=... -DDIR=... -P install.cmake
file(MAKE_DIRECTORY ${DIR})
foreach(f package.json package-lock.json chat_client.mjs)
  configure_file(${SOURCE}/${f} ${DIR}/${f} COPYONLY)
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
