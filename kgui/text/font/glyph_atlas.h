#pragma once

// GlyphAtlas: one GPU 2-D texture array whose layers are square pages, each packed in horizontal shelves of a
// few fixed heights. A render context owns two: alpha glyphs (R8Unorm, 512-pixel pages) and colour glyphs
// (Rgba8Unorm, 256-pixel pages). The atlas only packs and holds pixels; the glyph cache (glyph_cache.h)
// decides which glyph goes where and when.
//
//   GlyphAtlas atlas = GlyphAtlas::alpha();
//   if (atlas.pages.empty()) atlas.grow(&gpu);                  // the first growth creates the texture
//   auto slot = atlas.allocate_and_upload(10, 12, bytes, &gpu);  // reserves 11 x 16 on some page
//   atlas.release(*slot);
//
// Packing: a glyph of height h goes to a shelf of the first size class above h, with one spare column to its
// right, so neighbouring glyphs never touch and edge sampling never picks up a neighbour. Freed slots narrower
// than 8 pixels are not tracked; a shelf whose last slot goes is reset, and removed when it is its page's last.
//
// The packing works without a GPU (`gpu` null): pages are tracked and nothing is uploaded, which is what a
// record-only context has. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kgpu/kgpu.h"
#include "kgui/ui/ui_context/gpu/alpha_bitmap.h"
#include "kgui/ui/ui_context/texture_binding.h"

namespace kgui {

// What the atlases and standalone glyph textures need of the window's GPU side.
struct GlyphGpu {
  const kgpu::Device* device = nullptr;
  const kgpu::Queue* queue = nullptr;
  const kgpu::BindGroupLayout* glyph_array_layout = nullptr;
  const kgpu::BindGroupLayout* bitmap_layout = nullptr;
  // For the standalone textures of glyphs too large for an atlas.
  BitmapGpu bitmap() const { return {*device, *queue, *bitmap_layout}; }
};

struct AtlasPlacement {
  uint16_t page = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;  // the glyph's own size; the reserved space is wider and taller
  uint16_t height = 0;
  friend bool operator==(const AtlasPlacement&, const AtlasPlacement&) = default;
};

struct AtlasSpan {
  uint32_t x = 0;
  uint32_t width = 0;
  friend bool operator==(const AtlasSpan&, const AtlasSpan&) = default;
};

struct AtlasShelf {
  std::vector<AtlasSpan> free_spans;  // sorted by x, never overlapping
  uint32_t y = 0;
  uint32_t height = 0;  // one of the size classes
  uint32_t cursor = 0;  // x from which the shelf is untouched
  uint32_t count = 0;   // slots in the shelf

  // Takes `pw` columns from the start of free_spans[span]; a rest wider than 8 stays free.
  uint32_t take_span(size_t span, uint32_t pw);
  // Adds a free span, merging it with the spans it touches.
  void add_free_span(uint32_t x, uint32_t width);
};

struct AtlasPage {
  std::vector<AtlasShelf> shelves;  // top to bottom
  uint32_t next_y = 0;              // the top of the space below the last shelf
  uint32_t live = 0;                // slots in use
  bool vacating = false;            // being emptied by compaction: takes no new slots

  // The shelf whose top is `y`, or null.
  AtlasShelf* shelf_at(uint32_t y);
};

class GlyphAtlas {
 public:
  // The alpha atlas: classes 8 to 512, 512-pixel pages. The colour atlas: classes 8 to 256, 256-pixel pages.
  static GlyphAtlas alpha();
  static GlyphAtlas rgba();

  std::vector<uint32_t> size_classes;
  uint32_t page_size = 0;
  std::vector<AtlasPage> pages;  // a page's index is its texture layer
  uint32_t max_pages = 65535;    // set again by every growth
  bool is_rgba = false;
  kgpu::Texture texture;  // empty until the atlas first gets pages (and always without a GPU)
  std::shared_ptr<const TextureBinding> binding;
  // The most layers growth asks for, below the device's own limit; tests lower it.
  uint32_t layer_cap = UINT32_MAX;

  uint32_t bytes_per_pixel() const { return is_rgba ? 4 : 1; }
  // The first size class above `height`, or none.
  std::optional<uint32_t> size_class_for(uint32_t height) const;
  // Whether a glyph of this size can ever have a slot (width + 1 within a page, a class above its height).
  bool fits(uint32_t width, uint32_t height) const;

  // A slot on the first page (not vacating) with room; `used_pages_only` skips empty pages too.
  std::optional<AtlasPlacement> allocate(uint32_t width, uint32_t height, bool used_pages_only = false);
  // Allocates, then writes `bytes` (width x height, tightly packed) into the slot.
  std::optional<AtlasPlacement> allocate_and_upload(uint32_t width, uint32_t height, std::span<const uint8_t> bytes,
                                                    const GlyphGpu* gpu);
  // Frees a slot; a missing page or shelf is ignored.
  void release(const AtlasPlacement& placement);
  // Caps `n` at max_pages, then appends empty pages or drops the last ones (clearing every vacating flag).
  void set_page_count(uint32_t n);

  // The page with the fewest live slots among those with 1 to 8 (compaction), or among those with at least one
  // (page eviction); the lowest index on ties.
  std::optional<uint32_t> compaction_candidate() const;
  std::optional<uint32_t> least_used_page() const;
  // An empty page back to its first state.
  void reset_page(uint32_t page);
  // Doubles the pages (two at first) up to the device's layer limit, copying every old layer into the new
  // texture. False when the count would not grow.
  bool grow(const GlyphGpu* gpu);
  // Halves a sparse atlas (fewer than half its pages in use, at least three) when its upper half is empty.
  void shrink(const GlyphGpu* gpu);
  // Copies a glyph's pixels to its new slot on the GPU (compaction).
  void copy_slot(const AtlasPlacement& from, const AtlasPlacement& to, const GlyphGpu* gpu);

 private:
  std::optional<AtlasPlacement> allocate_in_page(uint32_t page, uint32_t cls, uint32_t gw, uint32_t gh);
  // A new texture of `layers` pages with its binding; the first min(layers, old_layers) layers of the old
  // texture are copied into it.
  void rebuild(const GlyphGpu* gpu, uint32_t layers, uint32_t old_layers);
};

// The bind group of an atlas texture array view: "glyph atlas array sampler" and "glyph atlas array bindgroup".
kgpu::Result<kgpu::BindGroup> create_glyph_atlas_bind_group(const GlyphGpu& gpu, const kgpu::TextureView& view);

}  // namespace kgui
