/*
 * Turns a byte range of text into positioned glyphs with HarfBuzz and measures single glyphs with
 * FreeType or HarfBuzz. HarfBuzz works here in 1/128 pixel and FreeType in 1/64, and both kinds of
 * measurement pass through bounds_from_rect, which yields pixels with y down and a margin. Shaping
 * writes into a buffer the caller supplies, and BufferPool keeps such buffers for reuse.
 */
#include "kgui/text/font/native_font/shape_run.h"

#include <cmath>
#include <limits>

#include <hb-ot.h>
#include FT_OUTLINE_H

#include "klib/macros/fatal.h"

namespace kgui {

// 128 units per pixel: size 16 gives 2048. NaN and out-of-range values are caught before the cast,
// which would be undefined for them; sizes from 16777216 up saturate.
int32_t shape_scale(float size) {
  double scaled = std::round(static_cast<double>(size) * 128.0);  // halves away from zero
  if (std::isnan(scaled)) return 0;
  if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(scaled);
}

uint32_t shape_ppem(float size) {
  if (!(size > 0)) return 0;  // negative and NaN
  // The literal rounds to 2^32 as a float, so every value past this test fits the cast.
  if (size >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(size);
}

// Replaces the buffer's contents with the glyphs of bytes [start, end); an empty range gives none,
// one outside the text is fatal.
void shape_run(const ShapeInput& input, hb_face_t* face, uint32_t start, uint32_t end, hb_buffer_t* buffer, bool rtl) {
  if (start > end || end > input.text.size()) klib::fatal("shape_run: byte range outside the text");
  // Comes first because clearing also drops the direction and language of an earlier use.
  hb_buffer_clear_contents(buffer);
  hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  auto len = static_cast<int>(end - start);
  // The range is passed as a text of its own, so clusters count from start (cluster 3 with start =
  // 10 is byte 13) and HarfBuzz sees no neighbouring context.
  hb_buffer_add_utf8(buffer, input.text.data() + start, len, 0, len);
  hb_font_t* font = hb_font_create(face);
  int32_t scale = shape_scale(input.size);
  hb_font_set_scale(font, scale, scale);
  uint32_t ppem = shape_ppem(input.size);
  hb_font_set_ppem(font, ppem, ppem);
  hb_buffer_set_not_found_glyph(buffer, kNotFoundGlyph);
  hb_buffer_set_invisible_glyph(buffer, kInvisibleGlyph);
  hb_buffer_set_language(buffer, input.language);
  // Fills in just what is still unset, here the script, so it has to follow the direction and
  // language.
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  // Asking for the positions once makes HarfBuzz build the array callers read.
  hb_buffer_get_length(buffer);
  hb_buffer_get_glyph_infos(buffer, nullptr);
  hb_buffer_get_glyph_positions(buffer, nullptr);
  hb_font_destroy(font);
}

// Takes the bottom-left corner with y up. x = 1, y = -2, width 8, height 12 become left 0, top
// -11, right 10, bottom 3.
std::optional<GlyphBounds> bounds_from_rect(double x, double y, double width, double height, bool colored) {
  // Both must be zero: a flat stroke still has a box.
  if (width == 0 && height == 0) return std::nullopt;
  GlyphBounds b;
  b.colored = colored;
  b.left = static_cast<float>(x - 1);
  b.top = static_cast<float>(-(y + height) - 1);
  b.right = static_cast<float>(x + width + 1);
  b.bottom = static_cast<float>(1 - y);
  if (b.left > b.right) std::swap(b.left, b.right);
  if (b.top > b.bottom) std::swap(b.top, b.bottom);
  return b;
}

namespace {

// The strike nearest above the size (else the largest) of a bitmap-only face.
int strike_for(FT_Face face, float size) {
  int best = -1;
  for (int i = 0; i < face->num_fixed_sizes; ++i) {
    double ppem = face->available_sizes[i].y_ppem / 64.0;
    if (best < 0) {
      best = i;
      continue;
    }
    double best_ppem = face->available_sizes[best].y_ppem / 64.0;
    bool fits = ppem >= size, best_fits = best_ppem >= size;
    // With strikes 20, 40 and 109, size 30 picks 40 and size 200 picks 109.
    if ((fits && (!best_fits || ppem < best_ppem)) || (!fits && !best_fits && ppem > best_ppem)) best = i;
  }
  return best;
}

}  // namespace

std::optional<GlyphBounds> glyph_bounds(const FontItem& item, uint32_t glyph, float size) {
  auto sized = item.sized_font(size);
  if (!sized) return std::nullopt;
  auto use = sized->use();
  return glyph_bounds_on_face(use.face(), glyph, size, item.is_emoji);
}

// A scalable face must already be set to the size, which is read here for bitmap faces alone.
// Loading replaces the face's current glyph slot.
std::optional<GlyphBounds> glyph_bounds_on_face(FT_Face face, uint32_t glyph, float size, bool colored) {
  if (!FT_IS_SCALABLE(face)) {
    int strike = strike_for(face, size);
    if (strike < 0 || FT_Select_Size(face, strike) != 0) return std::nullopt;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) != 0) return std::nullopt;
    double strike_ppem = face->available_sizes[strike].y_ppem / 64.0;
    if (strike_ppem <= 0) return std::nullopt;
    // Strike metrics are in 1/64 pixel of the strike: 136 px wide in a 109 px strike is about 29.9
    // px at size 24.
    double scale = size / strike_ppem / 64.0;
    const FT_Glyph_Metrics& m = face->glyph->metrics;
    return bounds_from_rect(m.horiBearingX * scale, (m.horiBearingY - m.height) * scale, m.width * scale,
                            m.height * scale, colored);
  }
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING) != 0) return std::nullopt;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return std::nullopt;
  FT_BBox box;
  // The control box also covers off-curve points, so it may exceed the ink but does not cut it.
  FT_Outline_Get_CBox(&face->glyph->outline, &box);
  return bounds_from_rect(box.xMin / 64.0, box.yMin / 64.0, (box.xMax - box.xMin) / 64.0, (box.yMax - box.yMin) / 64.0,
                          colored);
}

std::optional<GlyphBounds> parser_glyph_bounds(const FontItem& item, uint32_t glyph, float size) {
  hb_font_t* font = hb_font_create(item.face);
  int32_t scale = shape_scale(size);
  hb_font_set_scale(font, scale, scale);
  uint32_t ppem = shape_ppem(size);
  hb_font_set_ppem(font, ppem, ppem);
  hb_glyph_extents_t e{};
  bool ok = hb_font_get_glyph_extents(font, glyph, &e);
  hb_font_destroy(font);
  if (!ok) return std::nullopt;
  // HarfBuzz gives the top-left bearing and a negative height, y up.
  double x = e.x_bearing / 128.0, top = e.y_bearing / 128.0, width = e.width / 128.0, height = -e.height / 128.0;
  // The bottom edge is top - height: a top of 12 and height of 14 give y = -2.
  return bounds_from_rect(x, top - height, width, height, item.is_emoji);
}

bool glyph_is_color_image(const FontItem& item, uint32_t glyph) {
  hb_font_t* font = hb_font_create(item.face);
  // Without an image this is an empty blob, not null, so the length test and the destroy hold
  // either way.
  hb_blob_t* png = hb_ot_color_glyph_reference_png(font, glyph);
  bool image = hb_blob_get_length(png) > 0;
  hb_blob_destroy(png);
  hb_font_destroy(font);
  return image;
}

BufferPool::~BufferPool() {
  for (hb_buffer_t* b : idle_) hb_buffer_destroy(b);
}

// The caller owns the buffer until give(); a reused one still holds old contents, which shape_run
// clears.
hb_buffer_t* BufferPool::take() {
  if (idle_.empty()) return hb_buffer_create();
  hb_buffer_t* b = idle_.back();
  idle_.pop_back();
  return b;
}

// Takes ownership back, and frees the buffer once kMaxIdle are waiting.
void BufferPool::give(hb_buffer_t* buffer) {
  if (idle_.size() < kMaxIdle) {
    idle_.push_back(buffer);
  } else {
    hb_buffer_destroy(buffer);
  }
}

}  // namespace kgui
