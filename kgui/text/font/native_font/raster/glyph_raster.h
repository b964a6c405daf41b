#pragma once

// Glyph rasterisation: one glyph of a font at one pixel size and sub-pixel phase becomes a bitmap, with the
// offsets that place it against the pen. Outline fonts give 8-bit coverage; colour fonts (bitmap strikes read
// with FT_LOAD_COLOR) give premultiplied RGBA, resampled from the strike into the glyph's box.
//
//   uint8_t n = subpixel_phase_count(16.0f);                 // 3 phases at 16 px
//   PlacedRaster r = raster_glyph(font, glyph, 16.0f, 1, 0);  // drawn a third of a pixel to the right
//   // the bitmap's top-left corner goes at (pen x - r.left, baseline - r.top)
//
// The box is glyph_bounds' (pixels, y down, one pixel of margin), else HarfBuzz's extents. The pen lands at
// (dx - ceil(x0), dy - rnd(y0)) from the bitmap's top-left, dx and dy being the phase offsets, so the size and
// placement are the box's and not FreeType's own. A glyph without a box, and one whose face cannot load or
// draw it, gives no bytes (the cache stores it and it draws nothing); a failing face is logged once.
//
// Rasterising uses a process-wide face per (font item, weight), kept for the whole run; main thread only.

#include <cstdint>
#include <memory>
#include <vector>

namespace kgui {

class FontItem;

// The sub-pixel phases of a size: 4 below 13 px, 3 below 18, 2 below 33, else 1 (sizes counted as integers
// clamped to [0, 255]).
uint8_t subpixel_phase_count(float px);

enum class RasterFormat : uint8_t { Alpha = 0, Rgba = 1 };

struct GlyphRaster {
  std::vector<uint8_t> bytes;  // starts zero-filled; none for a glyph with nothing to draw
  uint32_t width = 0;
  RasterFormat format = RasterFormat::Alpha;

  uint32_t bytes_per_pixel() const { return format == RasterFormat::Rgba ? 4 : 1; }
  uint32_t height() const { return width == 0 ? 0 : static_cast<uint32_t>(bytes.size() / bytes_per_pixel() / width); }
};

// A raster with its placement: `left` from the bitmap's left edge to the pen, `top` from its top edge down to
// the baseline.
struct PlacedRaster {
  GlyphRaster raster;
  int16_t left = 0;
  int16_t top = 0;
};

// Glyph `glyph` of `font` at `px` pixels per em, moved right by x_phase / n and down by y_phase / n pixels.
PlacedRaster raster_glyph(const std::shared_ptr<FontItem>& font, uint32_t glyph, float px, uint8_t x_phase,
                          uint8_t y_phase);

// The glyph of a run shaped without a font: a one-pixel rectangle outline, 0.66 em wide, whose right edge is
// the bitmap's last column and whose other edges keep about px / 12 of margin.
PlacedRaster raster_missing_box(float px, uint8_t x_phase, uint8_t y_phase);

// The width or height of a bitmap from a float: negative gives 0, too large saturates.
uint32_t raster_extent(double v);
// v truncated toward zero and saturated to i16 (NaN gives 0).
int16_t saturate_i16(double v);

}  // namespace kgui
