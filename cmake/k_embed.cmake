# k_embed(<target> <namespace> <symbol> <file>) compiles <file> (relative to the calling folder, or absolute for a
# file generated at build time) into
# <target> as `extern const unsigned char <namespace>::<symbol>[]` and `extern const size_t <symbol>_size`.
# The source is generated at build time, so editing the data file rebuilds only that source.
# Run with -P, this file is the generator.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${NAME}; do not edit.\n#include <cstddef>\n\n"
    "namespace ${NAMESPACE} {\nextern const unsigned char ${SYMBOL}[] = {\n    ${bytes}\n};\n"
    "extern const size_t ${SYMBOL}_size = ${size};\n}  // namespace ${NAMESPACE}\n")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  return()
endif()

set(K_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(k_embed target namespace symbol file)
  if(IS_ABSOLUTE ${file})
    set(src ${file})
  else()
    set(src ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cc)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${src} -DOUTPUT=${out} -DNAME=${file} -DNAMESPACE=${namespace}
            -DSYMBOL=${symbol} -P ${K_EMBED_SCRIPT}
    DEPENDS ${src} ${K_EMBED_SCRIPT}
    COMMENT "Embedding ${file}"
    VERBATIM)
  k_generated_target(${target} generated)
  target_sources(${generated} PRIVATE ${out})
endfunction()

# k_text_table(<target> <namespace> <symbol> <folder> <tag>...) builds a text table from <folder>/<tag>.txt
# (relative to the calling folder), languages in the order given, with tools/text_tables' generator, and embeds
# it as k_embed does.
function(k_text_table target namespace symbol folder)
  set(sources "")
  foreach(tag ${ARGN})
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${tag}.txt)
  endforeach()
  set(table ${CMAKE_CURRENT_BINARY_DIR}/generated/${symbol}.bin)
  add_custom_command(
    OUTPUT ${table}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND gen_text_table ${table} ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ${ARGN}
    DEPENDS gen_text_table ${sources}
    COMMENT "Building the text table ${symbol}"
    VERBATIM)
  k_embed(${target} ${namespace} ${symbol} ${table})
endfunction()
