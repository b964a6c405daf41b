#pragma once

// The fallback for glyphs the frame's font lacks: other faces, grapheme by grapheme.

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kgui/text/font/native_font/font_registry.h"

namespace kgui {

struct ShapeCall;
struct GlyphGroup;

// What one shaping call remembers of its fallback choices.
struct FallbackState {};

// Resolves a group with missing glyphs of the top frame: consumes its bytes and pushes a frame for a fallback
// segment, or emits a group without a font.
void resolve_missing_group(ShapeCall& call, const GlyphGroup& group);

}  // namespace kgui
