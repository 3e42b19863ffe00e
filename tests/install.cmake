# The shared library's symbol list and the installed package.
if(TARGET tessil_shared)
  find_program(TESSIL_NM NAMES nm)
  if(TESSIL_NM)
    add_test(NAME shared_library_exports
             COMMAND ${CMAKE_COMMAND} -DNM=${TESSIL_NM} -DLIBRARY=$<TARGET_FILE:tessil_shared>
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/install/check_exports.cmake)
  endif()
endif()

# The install step that lets programs find libtessil.so.0 (ldconfig or an
# rpath), on a scratch directory.
if(TARGET tessil_shared)
  add_test(NAME install_loader_setup
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DPC_FILE=${PROJECT_BINARY_DIR}/tessil.pc
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_loader_setup
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/install/loader_setup_test.cmake)
endif()

# A sanitizer build installs libraries that only sanitizer-built programs can
# link, so the consumer test runs in ordinary builds only.
find_program(TESSIL_PKG_CONFIG NAMES pkg-config pkgconf)
find_program(TESSIL_MAKE NAMES make gmake)
if(TARGET tessil_shared AND TESSIL_PKG_CONFIG AND TESSIL_MAKE AND NOT TESSIL_SANITIZE AND NOT TESSIL_FUZZ)
  add_test(NAME install_consumer
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_consumer -DGENERATOR=${CMAKE_GENERATOR}
                   -DCONFIG=$<CONFIG> -DPKG_CONFIG=${TESSIL_PKG_CONFIG} -DCXX=${CMAKE_CXX_COMPILER}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/install/consumer_test.cmake)
  set_tests_properties(install_consumer PROPERTIES TIMEOUT 600)
endif()
