#include "kgui/text/font/native_font/missing_glyph.h"

#include "kgui/text/font/native_font/shape_call.h"

namespace kgui {

void resolve_missing_group(ShapeCall& call, const GlyphGroup& group) {
  call.emit_without_font(group.a, group.b, group.reversed);
}

}  // namespace kgui
