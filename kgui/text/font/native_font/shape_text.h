#pragma once

// Shaping one run of text into positioned glyphs, with the fonts chosen by a text style and a fallback font
// for every grapheme the style's font lacks.
//
//   FontRegistry& fonts = font_registry();
//   TextShapedRes res;
//   {
//     auto data = fonts.lock();                 // held for the whole call
//     shape_text_with_fallback(res, fonts, *data, props, text, levels, 16.0f);
//   }
//   for (const TextShapedGroup& g : res.groups) ...   // visual order, left to right
//
// `levels` holds one bidi embedding level per byte of the text (even: left to right); fewer levels than bytes
// is a broken invariant (fatal). Any text bytes and levels give a result: characters no face shows come back
// as groups without a font (0.66 em boxes holding the characters' scalar values), queued for the font loader.
//
// Result: groups in visual order; a right-to-left group's glyphs run from its logical end to its start. A
// group's `cluster` is its first byte in the text, a glyph's `cluster` is relative to its group's, and the
// glyphs of one cluster carry the same value; the non-zero `str_len` among them is the cluster's byte length.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kgui/text/font/native_font/font_properties.h"
#include "kgui/text/font/native_font/font_registry.h"

namespace kgui {

struct TextShapedMeta {
  bool colored = false;   // a group of colour glyphs; false for a run
  float em = 0;           // the font size
  float y_min = 0;        // top of the ink, y down, baseline at 0
  float y_max = 0;        // bottom of the ink
  float total_width = 0;  // sum of the x advances
};

struct FontShapedInfo {
  uint32_t str_len = 0;    // bytes of the glyph: to its logical successor's cluster (0 inside a cluster)
  uint32_t codepoint = 0;  // glyph id; a scalar value in a group without a font
  uint32_t cluster = 0;    // relative to the group's cluster
};

struct FontShapedPos {
  float x_advance = 0, y_advance = 0, x_offset = 0, y_offset = 0;  // pixels
};

struct TextShapedGroup {
  bool reversed = false;        // the glyphs run right to left
  bool multi_c_symbol = false;  // one cluster shaped into several glyphs
  TextShapedMeta meta;
  uint32_t str_len = 0;            // bytes the group covers
  uint32_t cluster = 0;            // its first byte in the text
  std::shared_ptr<FontItem> font;  // compared by identity; absent for white space, zero-width and font-less groups
  std::vector<std::pair<FontShapedInfo, FontShapedPos>> pos_list;
};

struct TextShapedRes {
  TextShapedMeta meta;
  bool rtl = false;             // the base direction: the lower level of the first and last byte is odd
  bool bidi = false;            // an embedded run of higher level was shaped on its own
  bool multi_c_symbol = false;  // some group is a multi-glyph cluster
  std::vector<TextShapedGroup> groups;
};

// The depth of the work stack at which the missing-glyph search stops.
inline constexpr size_t kMaxShapeFrames = 128;

// Fills `res` (replacing what it held) with the shaped run. The caller holds the registry's lock (`data` is
// what it guards) for the whole call. `frame_limit` is for tests.
void shape_text_with_fallback(TextShapedRes& res, FontRegistry& registry, FontRegistryData& data,
                              const FontProperties& props, std::string_view text, std::span<const uint8_t> levels,
                              float size, size_t frame_limit = kMaxShapeFrames);

// A group without a font over `bytes`: one 0.66 em entry per character, codepoint = the scalar value.
TextShapedGroup shape_without_font(std::string_view bytes, uint32_t base, bool reversed, float size);

}  // namespace kgui
