# Removes what an install recorded in its manifest, then the directories of
# ours that this leaves empty. `make uninstall` runs it.
#   cmake -DMANIFEST=<build>/install_manifest_library.txt -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} not found (install with `make install` first)")
endif()
file(STRINGS "${MANIFEST}" files)
set(dirs "")
foreach(f IN LISTS files)
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    file(REMOVE "${f}")
    message(STATUS "removed ${f}")
  endif()
  get_filename_component(d "${f}" DIRECTORY)
  list(APPEND dirs "${d}")
endforeach()
# Only directories that hold nothing but our files (tessil/ under include,
# cmake/tessil) go; shared ones such as lib/ or bin/ stay while not empty, and
# a directory that the system owns is never removed while it has content.
list(REMOVE_DUPLICATES dirs)
foreach(d IN LISTS dirs)
  get_filename_component(name "${d}" NAME)
  if(name STREQUAL "tessil" AND IS_DIRECTORY "${d}")
    file(GLOB left "${d}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${d}")
      message(STATUS "removed ${d}")
    endif()
  endif()
endforeach()
