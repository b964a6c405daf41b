# Included from the game's CMakeLists: compiles the impact sound into the knockrow library as
# `knockrow::embedded::impact_mp3` (bytes) and `impact_mp3_size`, generated at build time.
# Run with -P, this file is the generator.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  file(WRITE "${OUTPUT}"
    "// Generated from ${NAME}; do not edit.\n#include <cstddef>\n#include <cstdint>\n\n"
    "namespace knockrow::embedded {\nextern const uint8_t impact_mp3[] = {\n    ${bytes}\n};\n"
    "extern const size_t impact_mp3_size = ${size};\n}  // namespace knockrow::embedded\n")
  return()
endif()

set(impact_mp3 ${CMAKE_CURRENT_LIST_DIR}/assets/impact.mp3)
set(impact_mp3_cc ${CMAKE_CURRENT_BINARY_DIR}/impact_mp3.cc)
add_custom_command(
  OUTPUT ${impact_mp3_cc}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${impact_mp3} -DOUTPUT=${impact_mp3_cc} -DNAME=sound/assets/impact.mp3
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${impact_mp3} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the impact sound"
  VERBATIM)
target_sources(knockrow PRIVATE ${impact_mp3_cc})
