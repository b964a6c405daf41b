#pragma once

// The working state of one shaping call, shared by the shaper and its missing-glyph fallback.

#include <hb.h>

#include "kgui/text/font/native_font/missing_glyph.h"
#include "kgui/text/font/native_font/shape_run.h"
#include "kgui/text/font/native_font/shape_text.h"

namespace kgui {

// One entry of the work stack: a shaped buffer and the part of its byte range not consumed yet.
struct ShapeFrame {
  uint32_t cursor = 0;
  hb_buffer_t* buffer = nullptr;
  std::shared_ptr<FontItem> font;
  uint32_t start = 0, end = 0;
  bool rtl = false;
  uint32_t base = 0;  // the text offset of the buffer's cluster 0
  uint8_t level = 0;

  // Consumes n bytes at the frame's logical edge and moves the cursor past the glyphs they held.
  void consume(uint32_t n);
};

// A run of glyphs [first, last) of the top frame and its bytes [a, b).
struct GlyphGroup {
  uint32_t first = 0, last = 0;
  uint32_t a = 0, b = 0;
  uint8_t level = 0;  // the level of the byte at the first glyph
  bool reversed = false;
  bool multi = false;
};

struct ShapeCall {
  FontRegistry& registry;
  FontRegistryData& data;
  const FontProperties& props;
  std::string_view text;
  std::span<const uint8_t> levels;
  float size;
  size_t frame_limit;

  ShapeInput input;
  BufferPool pool;
  std::shared_ptr<FontItem> primary;
  std::vector<ShapeFrame> stack;
  std::vector<TextShapedGroup> groups;
  float y_min = 0, y_max = 0, total_width = 0;
  bool bidi = false;
  FallbackState fallback;

  // Appends a group and takes its metrics into the run's.
  void emit(TextShapedGroup group);
  // A group without a font over [a, b), its bytes consumed from the top frame.
  void emit_without_font(uint32_t a, uint32_t b, bool reversed);
  ~ShapeCall();
};

}  // namespace kgui
