cmake_minimum_required(VERSION 3.20)
# Fails the build when a source file includes a header across a wall.
#
# RULES holds one line per rule, its fields separated by "|", lists by ",":
#   component|name|dir|prefix|entry headers|deps
#     The files under <dir> (relative to the source tree) may include the
#     public headers (tessil/...), the headers of their own folder, any
#     header under src/<prefix>/ (their own component; a host such as the
#     Python module has no prefix) and, from a component they depend on, any
#     header of its folder, except that an engine (a component with entry
#     headers) offers only those.
#   wall|component|folder|sees
#     Inside a component: a file under src/<folder>/ may include, of its
#     own component's headers, only those of its folder and the folders and
#     headers listed in <sees> (all named from src/).
# An include is a project header when written in quotes with a folder in
# its name, or in angle brackets naming a file of src/ or include/; other
# angle includes are the system's and the libraries'.
file(STRINGS "${RULES}" rules)
set(names "")
set(walls "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 type)
  if(type STREQUAL "wall")
    list(GET parts 1 component)
    list(GET parts 2 folder)
    list(GET parts 3 sees)
    string(REPLACE "," ";" sees "${sees}")
    list(APPEND walls_${component} "${folder}")
    set(sees_${folder} "${sees}")
    continue()
  endif()
  list(GET parts 1 name)
  list(GET parts 2 dir)
  list(GET parts 3 prefix)
  list(GET parts 4 entry)
  string(REPLACE "," ";" entry "${entry}")
  list(GET parts 5 deps)
  string(REPLACE "," ";" deps "${deps}")
  set(dir_${name} "${dir}")
  set(prefix_${name} "${prefix}")
  set(entry_${name} "${entry}")
  set(deps_${name} "${deps}")
  list(APPEND names ${name})
endforeach()

set(failures "")
foreach(name IN LISTS names)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${dir_${name}}/*.cpp" "${SOURCE_DIR}/${dir_${name}}/*.hpp"
       "${SOURCE_DIR}/${dir_${name}}/*.c" "${SOURCE_DIR}/${dir_${name}}/*.h")
  set(prefix "${prefix_${name}}")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel "${SOURCE_DIR}" "${file}")
    # The wall of the innermost folder of the component holding the file.
    set(wall "")
    foreach(folder IN LISTS walls_${name})
      string(LENGTH "${folder}" length)
      string(LENGTH "${wall}" wall_length)
      if(rel MATCHES "^src/${folder}/" AND length GREATER wall_length)
        set(wall "${folder}")
      endif()
    endforeach()
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^\">]*)[\">].*" "\\1;\\2" parsed "${line}")
      list(GET parsed 0 quote)
      list(GET parsed 1 header)
      if(quote STREQUAL "<")
        if(NOT EXISTS "${SOURCE_DIR}/src/${header}" AND NOT EXISTS "${SOURCE_DIR}/include/${header}")
          continue()  # the system's or a library's
        endif()
      elseif(NOT header MATCHES "/")
        continue()  # beside the file
      endif()
      if(header MATCHES "^tessil/")
        continue()
      endif()
      set(allowed FALSE)
      set(where "component '${name}'")
      if(prefix AND header MATCHES "^${prefix}/")
        if(NOT wall OR header MATCHES "^${wall}/")
          set(allowed TRUE)
        else()
          set(where "folder '${wall}'")
          foreach(seen IN LISTS sees_${wall})
            if(header STREQUAL seen OR header MATCHES "^${seen}/")
              set(allowed TRUE)
            endif()
          endforeach()
        endif()
      else()
        foreach(dep IN LISTS deps_${name})
          if(entry_${dep})
            if(header IN_LIST entry_${dep})
              set(allowed TRUE)
            endif()
          elseif(prefix_${dep} AND header MATCHES "^${prefix_${dep}}/")
            set(allowed TRUE)
          endif()
        endforeach()
      endif()
      if(NOT allowed)
        if(quote STREQUAL "<")
          set(written "<${header}>")
        else()
          set(written "\"${header}\"")
        endif()
        list(APPEND failures "${rel}: #include ${written} crosses the wall of ${where}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Includes across walls:\n  ${text}")
endif()
