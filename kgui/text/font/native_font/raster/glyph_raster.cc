#include "kgui/text/font/native_font/raster/glyph_raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "kgui/text/font/native_font/font_data.h"
#include "kgui/text/font/native_font/shape_run.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

constexpr const char* kRasterLogTarget = "kgui::text::font";
// No bitmap is made wider or taller than this: the smallest largest 2-D texture a window's device grants, so a
// standalone glyph texture can always be created. Larger glyphs (huge sizes under zoom) draw nothing.
constexpr uint32_t kMaxGlyphExtent = 8192;

double rnd(double v) { return std::round(v); }  // halves away from zero

// A rasterising face: one FreeType face per (font item, weight), kept for the whole run, with the size last set.
struct RasterFace {
  std::shared_ptr<FontItem> item;  // the key holds the item alive, so its address is never reused
  FT_Face face = nullptr;
  FT_F26Dot6 char_size = -1;
};

struct RasterFaceKey {
  const FontItem* item;
  uint32_t weight;
  friend bool operator==(const RasterFaceKey&, const RasterFaceKey&) = default;
};
struct RasterFaceKeyHash {
  size_t operator()(const RasterFaceKey& k) const {
    return std::hash<const void*>()(k.item) ^ (size_t{k.weight} * 0x9E3779B97F4A7C15ull);
  }
};

struct RasterFaces {
  std::mutex lock;  // a leaf lock around lookup and insertion; faces are built and used without it
  std::unordered_map<RasterFaceKey, std::unique_ptr<RasterFace>, RasterFaceKeyHash> faces;
  std::unordered_set<const FontItem*> logged;
};

RasterFaces& raster_faces() {
  static auto* faces = new RasterFaces;  // never destroyed: faces live for the whole run
  return *faces;
}

void log_once(const FontItem& item, const char* what) {
  RasterFaces& r = raster_faces();
  {
    std::lock_guard lock(r.lock);
    if (!r.logged.insert(&item).second) return;
  }
  KLOG_ERROR(kRasterLogTarget, "Failed to {} of a font (face {}): later failures of this font are not logged", what,
             item.face_index);
}

RasterFace* raster_face(const std::shared_ptr<FontItem>& font) {
  RasterFaces& r = raster_faces();
  const double w = rnd(static_cast<double>(font->target_weight) * 1024.0);
  const RasterFaceKey key{font.get(), static_cast<uint32_t>(std::clamp(w, 0.0, 4294967295.0))};
  {
    std::lock_guard lock(r.lock);
    if (auto it = r.faces.find(key); it != r.faces.end()) return it->second.get();
  }
  FT_Face face = new_face(font->data->bytes(), font->face_index);
  if (!face) return nullptr;
  // A face without a 'wght' axis, or whose axis cannot be set, is drawn as it is.
  set_weight_axis(face, font->target_weight);
  auto made = std::make_unique<RasterFace>(RasterFace{font, face});
  std::lock_guard lock(r.lock);
  auto& slot = r.faces[key];
  if (slot) done_face(slot->face);
  slot = std::move(made);
  return slot.get();
}

// Pixel (x, y) of a FreeType bitmap as premultiplied R, G, B, A.
std::array<float, 4> source_pixel(const FT_Bitmap& b, uint32_t x, uint32_t y) {
  const uint8_t* row = b.buffer + static_cast<std::ptrdiff_t>(y) * b.pitch;
  switch (b.pixel_mode) {
    case FT_PIXEL_MODE_BGRA:
      return {float(row[4 * x + 2]), float(row[4 * x + 1]), float(row[4 * x]), float(row[4 * x + 3])};
    case FT_PIXEL_MODE_GRAY: return {0, 0, 0, float(row[x])};
    case FT_PIXEL_MODE_MONO: return {0, 0, 0, (row[x / 8] >> (7 - x % 8)) & 1 ? 255.0f : 0.0f};
    default: return {0, 0, 0, 0};
  }
}

// Box-filters the strike bitmap in `slot`, drawn at `scale` output pixels per strike pixel with its pen at
// (pen_x, pen_y) of the output, into `out` (RGBA, or alpha only).
void resample_bitmap(const FT_GlyphSlot slot, double scale, double pen_x, double pen_y, GlyphRaster& out,
                     uint32_t height) {
  const FT_Bitmap& b = slot->bitmap;
  const double foot = 1.0 / scale;  // an output pixel's side in strike pixels
  const uint32_t bpp = out.bytes_per_pixel();
  for (uint32_t y = 0; y < height; ++y) {
    const double sy0 = (y - pen_y) * foot + slot->bitmap_top;
    const double sy1 = sy0 + foot;
    for (uint32_t x = 0; x < out.width; ++x) {
      const double sx0 = (x - pen_x) * foot - slot->bitmap_left;
      const double sx1 = sx0 + foot;
      std::array<double, 4> sum{};
      const auto row0 = static_cast<int64_t>(std::max(0.0, std::floor(sy0)));
      const auto row1 = static_cast<int64_t>(std::min<double>(b.rows, std::ceil(sy1)));
      const auto col0 = static_cast<int64_t>(std::max(0.0, std::floor(sx0)));
      const auto col1 = static_cast<int64_t>(std::min<double>(b.width, std::ceil(sx1)));
      for (int64_t r = row0; r < row1; ++r) {
        const double wy = std::min<double>(r + 1, sy1) - std::max<double>(r, sy0);
        for (int64_t c = col0; c < col1; ++c) {
          const double wx = std::min<double>(c + 1, sx1) - std::max<double>(c, sx0);
          const auto p = source_pixel(b, static_cast<uint32_t>(c), static_cast<uint32_t>(r));
          for (int i = 0; i < 4; ++i) sum[i] += p[i] * wx * wy;
        }
      }
      uint8_t* dst = out.bytes.data() + (size_t{y} * out.width + x) * bpp;
      const double area = foot * foot;
      auto channel = [&](int i) { return static_cast<uint8_t>(std::clamp(std::round(sum[i] / area), 0.0, 255.0)); };
      if (bpp == 4) {
        for (int i = 0; i < 4; ++i) dst[i] = channel(i);
      } else {
        dst[0] = channel(3);
      }
    }
  }
}

// Draws the outline in `slot`, moved so that its origin lands at (pen_x, pen_y) from the top-left, into `out`.
bool draw_outline(FT_GlyphSlot slot, double pen_x, double pen_y, GlyphRaster& out, uint32_t height) {
  FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(rnd(pen_x * 64)),
                       static_cast<FT_Pos>(rnd((height - pen_y) * 64)));
  const bool rgba = out.format == RasterFormat::Rgba;
  std::vector<uint8_t> gray;
  FT_Bitmap target{};
  target.rows = height;
  target.width = out.width;
  target.pitch = static_cast<int>(out.width);
  target.num_grays = 256;
  target.pixel_mode = FT_PIXEL_MODE_GRAY;
  if (rgba) gray.assign(size_t{out.width} * height, 0);
  target.buffer = rgba ? gray.data() : out.bytes.data();
  if (FT_Outline_Get_Bitmap(freetype_library(), &slot->outline, &target) != 0) return false;
  // An outline in a colour face draws black ink, premultiplied.
  if (rgba) {
    for (size_t i = 0; i < gray.size(); ++i) out.bytes[4 * i + 3] = gray[i];
  }
  return true;
}

}  // namespace

uint8_t subpixel_phase_count(float px) {
  const auto s = static_cast<int>(std::clamp(std::isnan(px) ? 0.0f : px, 0.0f, 255.0f));
  if (s < 13) return 4;
  if (s < 18) return 3;
  if (s < 33) return 2;
  return 1;
}

uint32_t raster_extent(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

int16_t saturate_i16(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

PlacedRaster raster_glyph(const std::shared_ptr<FontItem>& font, uint32_t glyph, float px, uint8_t x_phase,
                          uint8_t y_phase) {
  PlacedRaster out;
  RasterFace* rf = raster_face(font);
  if (!rf) {
    log_once(*font, "open the face");
    return out;
  }
  FT_Face face = rf->face;
  if (FT_IS_SCALABLE(face)) {
    const auto size = static_cast<FT_F26Dot6>(static_cast<double>(px) * 64.0 + 0.5);
    if (size != rf->char_size) {
      if (FT_Set_Char_Size(face, 0, size, 72, 72) != 0) {
        log_once(*font, "size a glyph");
        return out;
      }
      rf->char_size = size;
    }
  }
  std::optional<GlyphBounds> box = glyph_bounds_on_face(face, glyph, px, font->is_emoji);
  bool loaded = box.has_value();
  if (!box) box = parser_glyph_bounds(*font, glyph, px);
  if (!box) return out;

  const auto format = box->colored ? RasterFormat::Rgba : RasterFormat::Alpha;
  const uint8_t n = subpixel_phase_count(px);
  const double dx = static_cast<double>(x_phase) / n;
  const double dy = static_cast<double>(y_phase) / n;
  const uint32_t width = raster_extent(std::ceil(box->right - box->left + dx));
  const uint32_t height = raster_extent(std::ceil(box->bottom - box->top + dy));
  const double shift = (format == RasterFormat::Rgba || font->is_emoji) ? px / 8.0 : 0.0;
  out.left = saturate_i16(-std::ceil(box->left));
  out.top = saturate_i16(-rnd(box->top) - shift);
  out.raster.format = format;
  if (width == 0 || height == 0 || width > kMaxGlyphExtent || height > kMaxGlyphExtent) return out;

  if (!loaded) {
    const FT_Int32 flags = FT_IS_SCALABLE(face) ? FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP : FT_LOAD_COLOR;
    if (FT_Load_Glyph(face, glyph, flags) != 0) {
      log_once(*font, "load a glyph");
      return out;
    }
  }
  out.raster.width = width;
  out.raster.bytes.assign(size_t{width} * height * out.raster.bytes_per_pixel(), 0);
  const double pen_x = dx - std::ceil(box->left);
  const double pen_y = dy - rnd(box->top);
  FT_GlyphSlot slot = face->glyph;
  bool drawn = false;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    drawn = draw_outline(slot, pen_x, pen_y, out.raster, height);
  } else if (slot->format == FT_GLYPH_FORMAT_BITMAP && face->size && face->size->metrics.y_ppem > 0) {
    resample_bitmap(slot, px / static_cast<double>(face->size->metrics.y_ppem), pen_x, pen_y, out.raster, height);
    drawn = true;
  }
  if (!drawn) {
    log_once(*font, "draw a glyph");
    out.raster = GlyphRaster{};
  }
  return out;
}

PlacedRaster raster_missing_box(float px, uint8_t x_phase, uint8_t y_phase) {
  PlacedRaster out;
  const uint8_t n = subpixel_phase_count(px);
  const double dx = static_cast<double>(x_phase) / n;
  const double dy = static_cast<double>(y_phase) / n;
  const double m = px / 12.0;
  const double right_edge = std::ceil(0.66 * px + dx);
  const uint32_t width = raster_extent(right_edge);
  const uint32_t height = raster_extent(std::ceil(px + dy));
  out.top = saturate_i16(0.875 * px);
  if (width == 0 || height == 0 || width > kMaxGlyphExtent || height > kMaxGlyphExtent) return out;
  out.raster.width = width;
  out.raster.bytes.assign(size_t{width} * height, 0);
  // At tiny sizes the rounded edges can pass the bitmap's last row or column: every index is kept inside.
  auto clamp_to = [](double v, uint32_t extent) {
    return static_cast<uint32_t>(std::clamp(v, 0.0, static_cast<double>(extent - 1)));
  };
  const uint32_t x0 = clamp_to(rnd(dx + m), width), x1 = clamp_to(right_edge - 1, width);
  const uint32_t y0 = clamp_to(rnd(dy + m), height), y1 = clamp_to(std::ceil(px + dy - m) - 1, height);
  uint8_t* bytes = out.raster.bytes.data();
  for (uint32_t x = std::min(x0, x1); x <= std::max(x0, x1); ++x) {
    bytes[size_t{y0} * width + x] = 255;
    bytes[size_t{y1} * width + x] = 255;
  }
  for (uint32_t y = std::min(y0, y1); y <= std::max(y0, y1); ++y) {
    bytes[size_t{y} * width + x0] = 255;
    bytes[size_t{y} * width + x1] = 255;
  }
  return out;
}

}  // namespace kgui
