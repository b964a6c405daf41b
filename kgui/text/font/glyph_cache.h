#pragma once

// GlyphCache: a render context's glyph bitmaps, keyed by glyph, size and sub-pixel phase. A bitmap lives in
// the alpha or colour atlas (glyph_atlas.h) or, when it cannot go into one, in a standalone texture.
//
//   GlyphCache& cache = ctx.glyph_cache();
//   GlyphEntry* e = cache.find(key);
//   if (e) e->last_used = frame; else cache.insert(key, raster_glyph(font, glyph, px, xp, yp), frame, gpu);
//   cache.insert_glyphs(key, frame, gpu);  // once per frame: compaction and shrink; then places a Pending glyph
//   ... draw from the entry's texture ...
//   cache.trim(frame);                     // twice per rendered frame: drops glyphs unused for 31 frames
//
// Entry states: Empty (nothing to draw), Pending (bytes kept until the first draw places them), Standalone
// (its own texture), Placed (a slot of its format's atlas, which then holds the only copy of the pixels).
// Placement evicts least recently used glyphs, then the glyphs of the least used page, then grows the atlas,
// and falls back to a standalone texture; glyphs drawn in the current frame are never evicted. Once per frame
// the sparsest pages (at most 8 glyphs, up to four pages) are emptied into other pages that hold glyphs, with
// GPU copies, and a sparse atlas is halved.
//
// Budget: `bytes` (the sum of every entry's width x height x bytes per pixel) is held under `budget`, 8 MiB at
// first; it rises to the working set when a frame needs more and falls by four after 33 quiet frames. Ages
// are differences of u16 frame counters, wrapping.
//
// Main thread only; no locks.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kgui/text/font/glyph_atlas.h"
#include "kgui/text/font/native_font/raster/glyph_raster.h"

namespace kgui {

struct GlyphKey {
  uint64_t font = 0;  // the font item's identity (its address), 0 for a glyph without a font
  uint32_t glyph = 0;
  int16_t size_key = 0;  // glyph_size_key(px)
  uint8_t x_phase = 0;
  uint8_t y_phase = 0;
  friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

// px x 4, rounded half away from zero and saturated: sizes closer than a quarter pixel share bitmaps.
int16_t glyph_size_key(float px);

// The 32-bit Fx hash over x_phase, y_phase, size_key (as u16), glyph, font's low and high words.
struct GlyphKeyHash {
  size_t operator()(const GlyphKey& key) const;
};

enum class GlyphTextureState : uint8_t { Empty, Pending, Standalone, Placed };

struct GlyphEntry {
  GlyphTextureState state = GlyphTextureState::Empty;
  std::shared_ptr<const std::vector<uint8_t>> pending;  // Pending only
  std::shared_ptr<const TextureBinding> standalone;     // Standalone only (kind Bitmap)
  AtlasPlacement placement;                             // Placed only
  uint16_t width = 0;
  uint16_t height = 0;
  int16_t left = 0;
  int16_t top = 0;
  uint16_t last_used = 0;
  RasterFormat format = RasterFormat::Alpha;

  uint64_t byte_size() const { return uint64_t{width} * height * (format == RasterFormat::Rgba ? 4 : 1); }
};

class GlyphCache {
 public:
  static constexpr uint64_t kMinBudget = 8ull << 20;

  GlyphCache();

  std::unordered_map<GlyphKey, GlyphEntry, GlyphKeyHash> entries;
  std::array<GlyphAtlas, 2> atlases;  // alpha, colour
  uint64_t bytes = 0;
  uint64_t budget = kMinBudget;
  uint16_t budget_frame = 0;
  uint16_t last_frame = 0;

  GlyphEntry* find(const GlyphKey& key);
  GlyphAtlas& atlas_of(RasterFormat f) { return atlases[static_cast<size_t>(f)]; }

  // Stores a freshly rasterised glyph, replacing (and releasing) any entry under the key. A glyph too big for
  // its atlas gets a standalone texture at once; one larger than the device's largest texture gets nothing.
  void insert(const GlyphKey& key, PlacedRaster placed, uint16_t frame, const GlyphGpu* gpu);
  // Runs the per-frame maintenance when `frame` differs from the last one seen, then places the key's glyph
  // if it is Pending.
  void insert_glyphs(const GlyphKey& key, uint16_t frame, const GlyphGpu* gpu);
  // Removes a Placed entry of `atlas`'s format, freeing its slot and its bytes; false when nothing was freed.
  bool remove(size_t atlas, const GlyphKey& key);
  // The budget pass (see above).
  void trim(uint16_t frame);

 private:
  void erase(std::unordered_map<GlyphKey, GlyphEntry, GlyphKeyHash>::iterator it);
  void maintain(size_t atlas, const GlyphGpu* gpu);
  void place(GlyphEntry& entry, uint16_t frame, const GlyphGpu* gpu);
  // The least recently used Placed glyph of `atlas` whose slot can take a glyph of this size; none when every
  // candidate was drawn in `frame`.
  std::optional<GlyphKey> eviction_candidate(size_t atlas, uint32_t width, uint32_t cls, uint16_t frame);
  // Removes the glyphs of the least used page not drawn in `frame`; false when it removed none.
  bool evict_page(size_t atlas, uint16_t frame);
  void make_standalone(GlyphEntry& entry, const std::vector<uint8_t>& bytes, const GlyphGpu* gpu);
};

}  // namespace kgui
