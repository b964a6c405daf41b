/*
 * Stores rasterised glyphs and moves them between CPU bytes, atlas slots and textures of their
 * own. A new bitmap that fits its atlas waits as Pending until `insert_glyphs` runs the frame's
 * maintenance and hands it to `place`, which evicts, grows or falls back to a standalone texture.
 * `entries`, `bytes` and the atlases' slot records describe the same glyphs and must change
 * together, so single entries leave through `erase`. `trim` works apart from placement, on age and
 * total size alone.
 */
#include "kgui/text/font/glyph_cache.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "klib/macros/logger.h"
#include "klib/utils/map_utils/fx_hash.h"

namespace kgui {
namespace {

constexpr const char* kGlyphCacheLogTarget = "kgui::text::font";
// Glyphs unused for this many frames go when the cache is over its budget.
constexpr uint16_t kEvictAge = 31;
// Frames of low use before a raised budget falls, and before an idle large budget forces a trim.
constexpr uint16_t kBudgetFallAge = 33;
constexpr uint16_t kIdleBudgetAge = 511;
// Pages emptied by compaction per atlas and frame.
constexpr int kCompactionPasses = 4;

// The cast back to 16 bits makes the difference survive a wrap: frame 3 minus frame 65534 is 5.
uint16_t age(uint16_t frame, uint16_t then) { return static_cast<uint16_t>(frame - then); }

}  // namespace

// 16 px gives 64; 12.125 px gives 48.5, which rounds to 49.
int16_t glyph_size_key(float px) { return saturate_i16(std::round(double{px} * 4.0)); }

size_t GlyphKeyHash::operator()(const GlyphKey& k) const {
  uint32_t h = 0;
  // `size_key` passes through uint16_t so that a negative key is not sign-extended: -1 enters as
  // 65535.
  for (uint32_t word : {uint32_t{k.x_phase}, uint32_t{k.y_phase}, uint32_t{static_cast<uint16_t>(k.size_key)}, k.glyph,
                        static_cast<uint32_t>(k.font), static_cast<uint32_t>(k.font >> 32)}) {
    h = (std::rotl(h, 5) ^ word) * klib::FxHash32::kMul;
  }
  return h;
}

// The order must match the numeric values of RasterFormat, which index this array.
GlyphCache::GlyphCache() : atlases{GlyphAtlas::alpha(), GlyphAtlas::rgba()} {}

// The pointer survives inserts and rehashes of the map, and dies only with its own entry.
GlyphEntry* GlyphCache::find(const GlyphKey& key) {
  auto it = entries.find(key);
  return it == entries.end() ? nullptr : &it->second;
}

// The slot and byte count are settled before the node goes, because `e` refers into it. The size
// is recomputed from width and height, so those must not change after `insert` has counted them.
void GlyphCache::erase(std::unordered_map<GlyphKey, GlyphEntry, GlyphKeyHash>::iterator it) {
  const GlyphEntry& e = it->second;
  if (e.state == GlyphTextureState::Placed) atlas_of(e.format).release(e.placement);
  bytes -= std::min(bytes, e.byte_size());
  entries.erase(it);
}

// `data` must not depend on `entry.pending` for its lifetime, since that is dropped first; `place`
// holds its own reference. The state is Empty until a texture exists, so a failed creation leaves
// an entry that draws nothing.
void GlyphCache::make_standalone(GlyphEntry& entry, const std::vector<uint8_t>& data, const GlyphGpu* gpu) {
  entry.pending.reset();
  entry.standalone.reset();
  entry.state = GlyphTextureState::Empty;
  if (!gpu) {
    entry.standalone = std::make_shared<const TextureBinding>(TextureBinding{{}, TextureBindingKind::Bitmap});
    entry.state = GlyphTextureState::Standalone;
    return;
  }
  auto made = entry.format == RasterFormat::Rgba ? create_rgba_bitmap(gpu->bitmap(), entry.height, data)
                                                 : create_alpha_bitmap(gpu->bitmap(), entry.height, data);
  if (!made) {
    KLOG_ERROR(kGlyphCacheLogTarget, "Failed to create a glyph texture: {}", made.error().message);
    return;
  }
  entry.standalone = std::move(made->binding);
  entry.state = GlyphTextureState::Standalone;
}

// A raster without bytes is still stored, as Empty, so later lookups find it and need not
// rasterise again.
void GlyphCache::insert(const GlyphKey& key, PlacedRaster placed, uint16_t frame, const GlyphGpu* gpu) {
  if (auto old = entries.find(key); old != entries.end()) erase(old);
  GlyphRaster& r = placed.raster;
  GlyphEntry entry;
  entry.format = r.format;
  const uint32_t height = r.height();
  // The rasteriser keeps bitmaps within the largest texture, far below these limits.
  entry.width = static_cast<uint16_t>(std::min<uint32_t>(r.width, UINT16_MAX));
  entry.height = static_cast<uint16_t>(std::min<uint32_t>(height, UINT16_MAX));
  entry.left = placed.left;
  entry.top = placed.top;
  entry.last_used = frame;
  if (!r.bytes.empty()) {
    if (atlas_of(r.format).fits(entry.width, entry.height)) {
      entry.state = GlyphTextureState::Pending;
      entry.pending = std::make_shared<const std::vector<uint8_t>>(std::move(r.bytes));
    } else {
      make_standalone(entry, r.bytes, gpu);
    }
  }
  bytes += entry.byte_size();
  entries.insert_or_assign(key, std::move(entry));
}

bool GlyphCache::remove(size_t atlas, const GlyphKey& key) {
  auto it = entries.find(key);
  if (it == entries.end() || it->second.state != GlyphTextureState::Placed ||
      static_cast<size_t>(it->second.format) != atlas) {
    return false;
  }
  erase(it);
  return true;
}

// Maintenance runs before the placement, so the new glyph can use room that compaction has just
// opened.
void GlyphCache::insert_glyphs(const GlyphKey& key, uint16_t frame, const GlyphGpu* gpu) {
  if (frame != last_frame) {
    last_frame = frame;
    maintain(0, gpu);
    maintain(1, gpu);
  }
  GlyphEntry* e = find(key);
  if (e && e->state == GlyphTextureState::Pending) place(*e, frame, gpu);
}

std::optional<GlyphKey> GlyphCache::eviction_candidate(size_t atlas, uint32_t width, uint32_t cls, uint16_t frame) {
  GlyphAtlas& a = atlases[atlas];
  std::optional<GlyphKey> best;
  uint16_t best_age = 0;
  for (auto& [key, e] : entries) {
    if (static_cast<size_t>(e.format) != atlas || e.state != GlyphTextureState::Placed || e.last_used == frame ||
        e.placement.width < width || e.placement.page >= a.pages.size()) {
      continue;
    }
    AtlasPage& page = a.pages[e.placement.page];
    const AtlasShelf* shelf = page.shelf_at(e.placement.y);
    if (!shelf) continue;
    // A shelf too low for `cls` still helps if this glyph is its only one and it is the page's
    // last: releasing the glyph removes the shelf, and a taller one can start there.
    const bool alone_at_bottom = shelf == &page.shelves.back() && shelf->count == 1;
    if (shelf->height < cls && !alone_at_bottom) continue;
    if (const uint16_t a_ = age(frame, e.last_used); !best || a_ > best_age) {
      best = key;
      best_age = a_;
    }
  }
  return best;
}

bool GlyphCache::evict_page(size_t atlas, uint16_t frame) {
  GlyphAtlas& a = atlases[atlas];
  const auto page = a.least_used_page();
  if (!page) return false;
  // Keys are collected first because `remove` erases from the map being walked.
  std::vector<GlyphKey> doomed;
  for (const auto& [key, e] : entries) {
    if (static_cast<size_t>(e.format) == atlas && e.state == GlyphTextureState::Placed && e.placement.page == *page &&
        e.last_used != frame) {
      doomed.push_back(key);
    }
  }
  for (const GlyphKey& key : doomed) remove(atlas, key);
  // Glyphs drawn in this frame stay, so the page may still be in use.
  if (a.pages[*page].live == 0) a.reset_page(*page);
  return !doomed.empty();
}

// `entry` stays valid throughout: it is Pending, and eviction removes Placed entries only.
void GlyphCache::place(GlyphEntry& entry, uint16_t frame, const GlyphGpu* gpu) {
  const size_t atlas = static_cast<size_t>(entry.format);
  GlyphAtlas& a = atlases[atlas];
  // The pending bytes stay alive through the attempts below, whatever happens to the entry's own pointer.
  const std::shared_ptr<const std::vector<uint8_t>> data = entry.pending;
  auto attempt = [&] { return a.allocate_and_upload(entry.width, entry.height, *data, gpu); };
  std::optional<AtlasPlacement> slot;
  if (a.fits(entry.width, entry.height)) {
    const uint32_t cls = *a.size_class_for(entry.height);
    slot = attempt();
    // Each round evicts at least one glyph or leaves the loop, so it ends. An atlas without pages
    // has nothing to evict and goes straight to growth.
    while (!slot) {
      while (!slot) {
        auto victim = eviction_candidate(atlas, entry.width, cls, frame);
        if (!victim) break;
        remove(atlas, *victim);
        slot = attempt();
      }
      if (slot || !evict_page(atlas, frame)) break;
      slot = attempt();
    }
    if (!slot && a.grow(gpu)) slot = attempt();
  }
  if (!slot) {
    make_standalone(entry, *data, gpu);
    return;
  }
  entry.state = GlyphTextureState::Placed;
  entry.placement = *slot;
  entry.pending.reset();
}

void GlyphCache::maintain(size_t atlas, const GlyphGpu* gpu) {
  GlyphAtlas& a = atlases[atlas];
  for (int pass = 0; pass < kCompactionPasses; ++pass) {
    const auto page = a.compaction_candidate();
    if (!page) break;
    // Marked before the allocations below, which are meant to land on other pages.
    a.pages[*page].vacating = true;
    std::vector<GlyphKey> keys;
    for (const auto& [key, e] : entries) {
      if (static_cast<size_t>(e.format) == atlas && e.state == GlyphTextureState::Placed && e.placement.page == *page) {
        keys.push_back(key);
      }
    }
    bool moved = false;
    for (const GlyphKey& key : keys) {
      GlyphEntry* e = find(key);
      if (!e || e->state != GlyphTextureState::Placed) continue;
      // Moving into an empty page frees nothing: the next pass would move the glyphs straight back.
      auto slot = a.allocate(e->width, e->height, /*used_pages_only=*/true);
      if (!slot) continue;
      // Copy, release, then overwrite: the old slot must stay reserved until its pixels are
      // copied, and its placement is needed to release it.
      a.copy_slot(e->placement, *slot, gpu);
      a.release(e->placement);
      e->placement = *slot;
      moved = true;
    }
    if (a.pages[*page].live == 0) a.reset_page(*page);
    if (!moved) break;
  }
  // Runs after the passes, so pages they emptied count towards halving, and also when there was
  // nothing to compact.
  a.shrink(gpu);
}

void GlyphCache::trim(uint16_t frame) {
  // Under the budget, a pass still runs if the budget is above its minimum, at least an eighth of
  // it is used and the last raise is over 511 frames old.
  const bool due =
      bytes > budget || (budget > kMinBudget && bytes >= budget / 8 && age(frame, budget_frame) > kIdleBudgetAge);
  if (due) {
    for (auto it = entries.begin(); it != entries.end();) {
      auto next = std::next(it);
      if (age(frame, it->second.last_used) >= kEvictAge) erase(it);
      it = next;
    }
    if (entries.empty()) {
      entries = {};
    } else if (entries.size() * 8 < entries.bucket_count()) {
      entries.rehash(0);
    }
    // What is left was used recently, so the budget gives way: 10 MiB of such glyphs lift an 8 MiB
    // budget to 10 MiB.
    if (bytes > budget) {
      budget = bytes;
      budget_frame = frame;
    }
  }
  // Below an eighth in use, a quarter of the budget is still more than twice `bytes`. The age
  // counts from the last raise, so a fall does not restart it: with 1 MiB in use, 64 MiB drops to
  // 16 and, on the next call, to 8.
  if (budget > kMinBudget && bytes * 8 < budget && age(frame, budget_frame) >= kBudgetFallAge) {
    budget = std::max(budget / 4, kMinBudget);
  }
}

}  // namespace kgui
