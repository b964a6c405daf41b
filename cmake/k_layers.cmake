# k_check_layer(NAME <layer> ROOT <dir> LIBRARY <folder> SOURCES <patterns>... ALLOW <regexes>...)
#
# Keeps a library's lower layers from reaching up: every `#include "<folder>/..."` of the layer's sources must
# match one of the ALLOW regular expressions; headers of other libraries are not checked. SOURCES are relative to
# ROOT (the repository root): a pattern ending in "/" takes every file below that folder, any other is a
# glob in its own folder (`kdb/db_error.*`); EXCLUDE takes files of the same patterns out.
# A violation fails the configure. Tests, test helpers, benchmarks and fuzz targets may cross layers and are
# not checked.
#
# Also runs as a script (cmake -P cmake/k_layers.cmake) with -DK_LAYER_NAME, -DK_LAYER_FILES (;-list of
# absolute paths), -DK_LAYER_LIBRARY and -DK_LAYER_ALLOW (;-list): the test that shows the check catches an
# upward include runs it that way on a fixture.

function(k_layer_violations out library files allow)
  set(found "")
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"${library}/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" header "${line}")
      set(ok FALSE)
      foreach(pattern ${allow})
        if(header MATCHES "${pattern}")
          set(ok TRUE)
          break()
        endif()
      endforeach()
      if(NOT ok)
        list(APPEND found "${file} includes ${header}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(k_layer_enforce name library files allow)
  k_layer_violations(found ${library} "${files}" "${allow}")
  if(found)
    list(JOIN found "\n  " text)
    message(FATAL_ERROR "the ${name} layer includes a header of a layer above it:\n  ${text}")
  endif()
endfunction()

function(k_check_layer)
  cmake_parse_arguments(L "" "NAME;ROOT;LIBRARY" "SOURCES;EXCLUDE;ALLOW" ${ARGN})
  set(files "")
  foreach(pattern ${L_SOURCES})
    if(pattern MATCHES "/$")
      file(GLOB_RECURSE matched CONFIGURE_DEPENDS ${L_ROOT}/${pattern}*)
    else()
      file(GLOB matched CONFIGURE_DEPENDS ${L_ROOT}/${pattern})
    endif()
    list(APPEND files ${matched})
  endforeach()
  foreach(pattern ${L_EXCLUDE})
    if(pattern MATCHES "/$")
      file(GLOB_RECURSE matched ${L_ROOT}/${pattern}*)
    else()
      file(GLOB matched ${L_ROOT}/${pattern})
    endif()
    if(matched)
      list(REMOVE_ITEM files ${matched})
    endif()
  endforeach()
  list(FILTER files EXCLUDE REGEX "(_test|_bench|_fuzz)\\.cc$|/testing/")
  k_layer_enforce(${L_NAME} ${L_LIBRARY} "${files}" "${L_ALLOW}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED K_LAYER_FILES)
  k_layer_enforce(${K_LAYER_NAME} ${K_LAYER_LIBRARY} "${K_LAYER_FILES}" "${K_LAYER_ALLOW}")
endif()
