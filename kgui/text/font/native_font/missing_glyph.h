#pragma once

// The fallback for glyphs the frame's font lacks: other faces, grapheme by grapheme in reading order.
//
// For each grapheme the fonts are tried in this order: the font already chosen for the same grapheme in this
// call, the primary font, the fonts that resolved the grapheme's script class in this call, the faces the
// registry filed for the class (style priority list), then system faces by family, by script alone and by the
// fallback family lists (filed for later calls). A resolved grapheme grows into a segment of following text
// that prefers the same font and is pushed as a new frame. A grapheme no face shows becomes a group without a
// font and is queued for the loader thread (the pending requests' lock is taken after the registry's).

#include <cstdint>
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
struct FallbackState {
  std::unordered_map<ScriptClass, std::vector<std::shared_ptr<FontItem>>, klib::Fnv1aHash> class_fonts;
  std::unordered_set<const FontItem*> tried_fonts;  // for one grapheme's search
  std::unordered_map<std::string, std::shared_ptr<FontItem>, klib::Fnv1aHash> grapheme_fonts;
};

// Resolves a group with missing glyphs of the top frame: consumes its bytes and pushes a frame for a fallback
// segment, or emits a group without a font.
void resolve_missing_group(ShapeCall& call, const GlyphGroup& group);

}  // namespace kgui
