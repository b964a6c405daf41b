# k_layer(NAME <target> TOP <target> LIBRARY <folder> ROOT <dir> SOURCES <patterns>... [EXCLUDE <patterns>...]
#         DEPS <targets>... ALLOW <regexes>...)
#
# Splits a library into layers, each its own static library, so that a lower layer can neither include nor
# link what sits above it. k_library makes TOP from every source below the library's folder; k_layer moves the
# layer's sources out of TOP into NAME, which links DEPS (the layers below it) and nothing above. TOP keeps what
# no layer took (the top layer) and is given the layers by the caller.
#
# Every `#include "<folder>/..."` of the layer's files (headers and sources) must match one of the ALLOW regular
# expressions; headers of other libraries are not checked. The check runs at build time before any of NAME's
# sources compile, and again whenever one of its files changes: an upward include fails the build.
# SOURCES are relative to ROOT (the repository root): a pattern ending in "/" takes every file below that
# folder, any other is a glob in its own folder (`kdb/db_error.*`); EXCLUDE takes files of the same patterns
# out. Tests, test helpers, benchmarks and fuzz targets may cross layers and are neither moved nor checked.
#
# Also runs as a script (cmake -P cmake/k_layers.cmake) with -DK_LAYER_NAME, -DK_LAYER_FILES (;-list of
# absolute paths), -DK_LAYER_LIBRARY and -DK_LAYER_ALLOW (;-list): the build runs the check that way, and so
# does the test that shows it catches an upward include in a fixture.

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
    if(K_CLIENT_CHECK)
      message(FATAL_ERROR "${name} includes a private header of ${library}:\n  ${text}")
    endif()
    message(FATAL_ERROR "the ${name} layer includes a header of a layer above it:\n  ${text}")
  endif()
endfunction()

function(k_layer_files out root patterns excludes)
  set(files "")
  foreach(pattern ${patterns})
    if(pattern MATCHES "/$")
      file(GLOB_RECURSE matched CONFIGURE_DEPENDS ${root}/${pattern}*)
    else()
      file(GLOB matched CONFIGURE_DEPENDS ${root}/${pattern})
    endif()
    list(APPEND files ${matched})
  endforeach()
  foreach(pattern ${excludes})
    if(pattern MATCHES "/$")
      file(GLOB_RECURSE matched ${root}/${pattern}*)
    else()
      file(GLOB matched ${root}/${pattern})
    endif()
    if(matched)
      list(REMOVE_ITEM files ${matched})
    endif()
  endforeach()
  list(FILTER files EXCLUDE REGEX "(_test|_bench|_fuzz)\\.cc$|/testing/")
  list(FILTER files INCLUDE REGEX "\\.(h|cc)$")
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

function(k_layer)
  cmake_parse_arguments(L "" "NAME;TOP;ROOT;LIBRARY" "SOURCES;EXCLUDE;DEPS;ALLOW" ${ARGN})
  k_layer_files(files ${L_ROOT} "${L_SOURCES}" "${L_EXCLUDE}")
  set(sources ${files})
  list(FILTER sources INCLUDE REGEX "\\.cc$")

  get_target_property(top_sources ${L_TOP} SOURCES)
  list(REMOVE_ITEM top_sources ${sources})
  set_property(TARGET ${L_TOP} PROPERTY SOURCES ${top_sources})

  add_library(${L_NAME} STATIC ${sources})
  target_include_directories(${L_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${L_NAME} PUBLIC ${L_DEPS})
  if(K_FUZZ)
    target_compile_options(${L_NAME} PRIVATE ${K_FUZZ_COVERAGE})
  endif()

  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${L_NAME}.layer_checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DK_LAYER_NAME=${L_NAME} -DK_LAYER_LIBRARY=${L_LIBRARY} "-DK_LAYER_FILES=${files}"
            "-DK_LAYER_ALLOW=${L_ALLOW}" -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Checking the includes of the ${L_NAME} layer"
    VERBATIM)
  add_custom_target(${L_NAME}_layer_check DEPENDS ${stamp})
  add_dependencies(${L_NAME} ${L_NAME}_layer_check)
endfunction()

# k_include_check_test(<test> NAME <layer or folder> LIBRARY <folder> [INCLUDES <headers>...] REFUSED <header>
#                      ALLOW <regexes>... [CLIENT])
#
# A test that the include check does refuse: a fixture source that includes INCLUDES and then REFUSED is checked
# as a file of the layer NAME would be (of the client folder NAME with CLIENT); the test passes when the check
# fails naming REFUSED.
function(k_include_check_test test)
  cmake_parse_arguments(T "CLIENT" "NAME;LIBRARY;REFUSED" "INCLUDES;ALLOW" ${ARGN})
  set(fixture ${CMAKE_CURRENT_BINARY_DIR}/layer_fixture/${test}.cc)
  set(text "")
  foreach(header ${T_INCLUDES} ${T_REFUSED})
    string(APPEND text "#include \"${header}\"\n")
  endforeach()
  file(WRITE ${fixture} "${text}")
  set(mode "")
  set(expected "the ${T_NAME} layer includes a header of a layer above it:")
  if(T_CLIENT)
    set(mode -DK_CLIENT_CHECK=ON)
    set(expected "${T_NAME} includes a private header of ${T_LIBRARY}:")
  endif()
  string(REPLACE "." "\\." refused "${T_REFUSED}")
  add_test(NAME ${test}
           COMMAND ${CMAKE_COMMAND} ${mode} -DK_LAYER_NAME=${T_NAME} -DK_LAYER_LIBRARY=${T_LIBRARY}
                   -DK_LAYER_FILES=${fixture} "-DK_LAYER_ALLOW=${T_ALLOW}" -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
  set_tests_properties(${test} PROPERTIES PASS_REGULAR_EXPRESSION "${expected}.*includes ${refused}"
                       LABELS ${T_LIBRARY})
endfunction()

# k_public_headers(LIBRARY <folder> ROOT <dir> HEADERS <headers>...)
#
# Names the headers of a library that the rest of the repository may include (paths from ROOT, the repository
# root: `kdb/db.h`); every other header of the library is private to its own targets. Once every folder has
# been read, each other folder that defines targets gets a check of its files (headers and sources), run like
# a layer's before its targets compile: an include of a private header fails the build. Its tests, test helpers
# and benchmarks may also include the library's test helpers (<folder>/testing/).
#
# The script mode runs this check with -DK_CLIENT_CHECK=ON, K_LAYER_NAME then naming the client folder.
function(k_public_headers)
  cmake_parse_arguments(P "" "LIBRARY;ROOT" "HEADERS" ${ARGN})
  set(allow "")
  foreach(header ${P_HEADERS})
    string(REPLACE "." "\\." escaped "${header}")
    list(APPEND allow "^${escaped}$")
  endforeach()
  set_property(GLOBAL PROPERTY K_PUBLIC_HEADERS_${P_LIBRARY} ${allow})
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${P_ROOT}]] CALL k_public_check_clients [[${P_LIBRARY}]] [[${P_ROOT}]])")
endfunction()

# The folders below `dir` (itself included) that define targets, each with its targets.
function(k_target_folders out dir)
  set(folders "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  if(targets)
    list(APPEND folders ${dir})
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    k_target_folders(below ${sub})
    list(APPEND folders ${below})
  endforeach()
  set(${out} "${folders}" PARENT_SCOPE)
endfunction()

function(k_public_check_clients library root)
  get_property(allow GLOBAL PROPERTY K_PUBLIC_HEADERS_${library})
  k_target_folders(folders ${root})
  set(own_folder ${root}/${library})
  foreach(dir ${folders})
    cmake_path(IS_PREFIX own_folder "${dir}" NORMALIZE own)
    if(own OR dir STREQUAL root)
      continue()
    endif()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cc)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub ${subdirs})
      list(FILTER files EXCLUDE REGEX "^${sub}/")
    endforeach()
    set(test_files ${files})
    list(FILTER test_files INCLUDE REGEX "(_test|_bench|_fuzz)\\.cc$|/testing/")
    list(FILTER files EXCLUDE REGEX "(_test|_bench|_fuzz)\\.cc$|/testing/")
    file(RELATIVE_PATH name ${root} ${dir})
    string(MAKE_C_IDENTIFIER "${name}" id)
    set(stamp ${CMAKE_BINARY_DIR}/${id}.${library}_includes_checked)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DK_CLIENT_CHECK=ON -DK_LAYER_NAME=${name} -DK_LAYER_LIBRARY=${library}
              "-DK_LAYER_FILES=${files}" "-DK_LAYER_ALLOW=${allow}" -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMAND ${CMAKE_COMMAND} -DK_CLIENT_CHECK=ON -DK_LAYER_NAME=${name} -DK_LAYER_LIBRARY=${library}
              "-DK_LAYER_FILES=${test_files}" "-DK_LAYER_ALLOW=${allow};^${library}/testing/"
              -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${files} ${test_files} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMENT "Checking the ${library} includes of ${name}"
      VERBATIM)
    add_custom_target(${id}_${library}_include_check DEPENDS ${stamp})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        add_dependencies(${target} ${id}_${library}_include_check)
      endif()
    endforeach()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED K_LAYER_FILES)
  k_layer_enforce(${K_LAYER_NAME} ${K_LAYER_LIBRARY} "${K_LAYER_FILES}" "${K_LAYER_ALLOW}")
endif()
