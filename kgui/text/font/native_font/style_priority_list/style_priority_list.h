#pragma once

// The order in which the faces filed for a script class are tried for a grapheme the text's font lacks.
//
//   auto fonts = style_priority_list(data.style_table, cls, /*style=*/0, /*target=*/700, covered);
//
// List A holds the faces of the requested style at the target weight, or, once the loader has covered the
// text for that weight and style, every face of that style; list B (only then) the faces of the other
// styles. Each list is sorted by distance from the target weight, keeping filing order among equals.

#include <cstdint>
#include <memory>
#include <vector>

#include "kgui/text/font/native_font/font_registry.h"

namespace kgui {

std::vector<std::shared_ptr<FontItem>> style_priority_list(const StyleTable& table, const ScriptClass& cls,
                                                           uint8_t style, uint16_t target, bool covered);

}  // namespace kgui
