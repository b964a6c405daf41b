#pragma once

// Shaping one byte range of a text with one face, glyph boxes, and the pool of HarfBuzz buffers of one
// shaping call.
//
//   ShapeInput input{text, 16.0f, registry.hb_language};
//   BufferPool pool;
//   hb_buffer_t* buf = pool.take();
//   shape_run(input, item->face, 0, text.size(), buf, /*rtl=*/false);
//   ... read hb_buffer_get_glyph_infos / positions (1/128 px) ...
//   std::optional<GlyphBounds> box = glyph_bounds(*item, glyph & 0xFFFF, 16.0f);
//   pool.give(buf);
//
// Lifetime: a pool and its buffers live for one shaping call; the pool destroys its idle buffers when it ends.
// A HarfBuzz font object is made for every run and never cached. Glyph ids 0xFFFFFFFF (not in the face) and
// 0xFFFFFFFE (default-ignorable) carry meaning for the callers.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <hb.h>

#include "kgui/text/font/native_font/font_data.h"

namespace kgui {

inline constexpr hb_codepoint_t kNotFoundGlyph = 0xFFFFFFFF;
inline constexpr hb_codepoint_t kInvisibleGlyph = 0xFFFFFFFE;

// What every run of one shaping call shares: the whole text, the size in pixels per em and the language.
struct ShapeInput {
  std::string_view text;
  float size = 0;
  hb_language_t language = nullptr;
};

// The HarfBuzz scale of a size: size x 128 rounded half away from zero, saturated to int32 (NaN gives 0).
int32_t shape_scale(float size);
// The ppem of a size: truncated toward zero, saturated to uint32 (negative sizes give 0).
uint32_t shape_ppem(float size);

// Shapes text bytes [start, end) with `face` into `buffer` (its previous content is replaced). Clusters are byte
// offsets from `start`; positions are in 1/128 px. A range outside the text is a broken invariant (fatal).
void shape_run(const ShapeInput& input, hb_face_t* face, uint32_t start, uint32_t end, hb_buffer_t* buffer, bool rtl);

// A glyph's box in pixels, y pointing down, origin on the baseline, with one pixel of margin on every side.
struct GlyphBounds {
  bool colored = false;
  float left = 0, top = 0, right = 0, bottom = 0;
};

// The box of a rectangle given y up (x, y of its lower left corner), with the margin; absent when empty.
std::optional<GlyphBounds> bounds_from_rect(double x, double y, double width, double height, bool colored);

// The glyph's outline box at `size` (FreeType, unhinted), or for a bitmap-only colour face the box of the
// strike's bitmap scaled to the size; absent for an empty box or a face FreeType cannot size.
std::optional<GlyphBounds> glyph_bounds(const FontItem& item, uint32_t glyph, float size);
// The same on a face whose size (for an outline face) is already `size`. The glyph stays loaded in the face's
// slot: the unhinted outline, or the colour strike's bitmap with that strike selected.
std::optional<GlyphBounds> glyph_bounds_on_face(FT_Face face, uint32_t glyph, float size, bool colored);

// The fallback box: HarfBuzz's extents of the glyph at the run's scale, in the same form; absent when empty.
std::optional<GlyphBounds> parser_glyph_bounds(const FontItem& item, uint32_t glyph, float size);
// Whether the face stores the glyph as a colour image (a non-empty PNG in CBDT or sbix).
bool glyph_is_color_image(const FontItem& item, uint32_t glyph);

// Idle HarfBuzz buffers of one shaping call, at most 16; taking prefers the most recently returned one.
class BufferPool {
 public:
  static constexpr size_t kMaxIdle = 16;
  BufferPool() = default;
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;
  ~BufferPool();

  hb_buffer_t* take();
  void give(hb_buffer_t* buffer);
  size_t idle() const { return idle_.size(); }

 private:
  std::vector<hb_buffer_t*> idle_;
};

}  // namespace kgui
