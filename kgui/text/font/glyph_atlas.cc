/*
 * Packs glyph slots into shelves on pages, and grows or shrinks the page array along with its
 * texture. Allocation walks the pages in index order and leaves the choice of shelf to a per-page
 * search; release undoes the counts and returns the columns. The live count of a page and the slot
 * count of a shelf steer the rest: they decide when a shelf resets, which page is picked for
 * emptying and whether the atlas may shrink. A placement names its page by index and its shelf by
 * top edge, so neither may change while slots are live.
 */
#include "kgui/text/font/glyph_atlas.h"

#include <algorithm>
#include <limits>

namespace kgui {
namespace {

// Rests of a span this narrow, and freed slots narrower than kMinTrackedWidth, are not worth tracking.
constexpr uint32_t kMaxUntrackedRest = 8;
constexpr uint32_t kMinTrackedWidth = 8;
// Pages holding at most this many glyphs are worth emptying.
constexpr uint32_t kMaxCompactedLive = 8;

// The narrowest span of `shelf` at least `pw` wide (the first on ties).
std::optional<size_t> narrowest_span(const AtlasShelf& shelf, uint32_t pw) {
  std::optional<size_t> best;
  for (size_t i = 0; i < shelf.free_spans.size(); ++i) {
    const AtlasSpan& s = shelf.free_spans[i];
    if (s.width >= pw && (!best || s.width < shelf.free_spans[*best].width)) best = i;
  }
  return best;
}

template <class Pred>
std::optional<uint32_t> fewest_live(const std::vector<AtlasPage>& pages, Pred eligible) {
  std::optional<uint32_t> best;
  for (uint32_t i = 0; i < pages.size(); ++i) {
    if (eligible(pages[i].live) && (!best || pages[i].live < pages[*best].live)) best = i;
  }
  return best;
}

}  // namespace

uint32_t AtlasShelf::take_span(size_t span, uint32_t pw) {
  const AtlasSpan s = free_spans[span];
  free_spans.erase(free_spans.begin() + static_cast<std::ptrdiff_t>(span));
  // Taking 11 columns from a span at x 20, width 30, leaves 19 free at x 31. Taking 24 leaves 6,
  // which go untracked until the shelf resets.
  const uint32_t rest = s.width > pw ? s.width - pw : 0;
  if (rest > kMaxUntrackedRest) add_free_span(s.x + pw, rest);
  return s.x;
}

void AtlasShelf::add_free_span(uint32_t x, uint32_t width) {
  // Inserting in x order means only the two direct neighbours can touch the new span. With {0, 10}
  // and {20, 5} free, adding {10, 10} first absorbs the right one into {10, 15}, then joins the
  // left one as {0, 25}.
  auto at = std::find_if(free_spans.begin(), free_spans.end(), [&](const AtlasSpan& s) { return s.x > x; });
  at = free_spans.insert(at, AtlasSpan{x, width});
  if (auto next = at + 1; next != free_spans.end() && at->x + at->width >= next->x) {
    at->width = next->x + next->width - at->x;
    free_spans.erase(next);
  }
  if (at != free_spans.begin()) {
    auto prev = at - 1;
    if (prev->x + prev->width >= at->x) {
      prev->width = at->x + at->width - prev->x;
      free_spans.erase(at);
    }
  }
}

AtlasShelf* AtlasPage::shelf_at(uint32_t y) {
  for (AtlasShelf& s : shelves) {
    if (s.y == y) return &s;
  }
  return nullptr;
}

GlyphAtlas GlyphAtlas::alpha() {
  GlyphAtlas a;
  a.size_classes = {8, 16, 32, 64, 128, 256, 512};
  a.page_size = 512;
  return a;
}

GlyphAtlas GlyphAtlas::rgba() {
  GlyphAtlas a;
  a.size_classes = {8, 16, 32, 64, 128, 256};
  a.page_size = 256;
  a.is_rgba = true;
  return a;
}

std::optional<uint32_t> GlyphAtlas::size_class_for(uint32_t height) const {
  for (uint32_t c : size_classes) {
    // Strictly above, so at least one row stays spare: height 15 takes class 16, but height 16
    // takes class 32.
    if (c > height) return c;
  }
  return std::nullopt;
}

bool GlyphAtlas::fits(uint32_t width, uint32_t height) const {
  return width < page_size && size_class_for(height).has_value();
}

std::optional<AtlasPlacement> GlyphAtlas::allocate(uint32_t width, uint32_t height, bool used_pages_only) {
  if (!fits(width, height)) return std::nullopt;
  const uint32_t cls = *size_class_for(height);
  for (uint32_t p = 0; p < pages.size(); ++p) {
    if (pages[p].vacating || (used_pages_only && pages[p].live == 0)) continue;
    if (auto placed = allocate_in_page(p, cls, width, height)) return placed;
  }
  return std::nullopt;
}

// Tries the cheapest space first: untouched columns of a shelf of this class, then its freed
// spans, then a new shelf, and last a freed span in a taller shelf, which wastes height.
std::optional<AtlasPlacement> GlyphAtlas::allocate_in_page(uint32_t p, uint32_t cls, uint32_t gw, uint32_t gh) {
  AtlasPage& page = pages[p];
  const uint32_t pw = gw + 1;
  auto placed = [&](AtlasShelf& shelf, uint32_t x) {
    ++shelf.count;
    ++page.live;
    return AtlasPlacement{static_cast<uint16_t>(p), static_cast<uint16_t>(x), static_cast<uint16_t>(shelf.y),
                          static_cast<uint16_t>(gw), static_cast<uint16_t>(gh)};
  };
  for (AtlasShelf& s : page.shelves) {
    // The cursor is compared before the subtraction, which is unsigned and would wrap if the
    // cursor were past the page edge.
    if (s.height == cls && page_size > s.cursor && page_size - s.cursor >= pw) {
      const uint32_t x = s.cursor;
      s.cursor += pw;
      return placed(s, x);
    }
  }
  for (AtlasShelf& s : page.shelves) {
    if (s.height != cls) continue;
    if (auto span = narrowest_span(s, pw)) return placed(s, s.take_span(*span, pw));
  }
  if (page.next_y + cls <= page_size) {
    // The cursor starts at `pw` because the first slot takes x 0; the count starts at 0 because
    // `placed` raises it.
    page.shelves.push_back(AtlasShelf{{}, page.next_y, cls, pw, 0});
    page.next_y += cls;
    return placed(page.shelves.back(), 0);
  }
  AtlasShelf* best = nullptr;
  size_t best_span = 0;
  for (AtlasShelf& s : page.shelves) {
    // Only a shelf shorter than the best so far can replace it, so the least height is wasted.
    if (s.height <= cls || (best && s.height >= best->height)) continue;
    if (auto span = narrowest_span(s, pw)) {
      best = &s;
      best_span = *span;
    }
  }
  if (best) return placed(*best, best->take_span(best_span, pw));
  return std::nullopt;
}

void GlyphAtlas::release(const AtlasPlacement& placement) {
  if (placement.page >= pages.size()) return;
  AtlasPage& page = pages[placement.page];
  AtlasShelf* shelf = page.shelf_at(placement.y);
  if (!shelf) return;
  if (page.live > 0) --page.live;
  if (shelf->count > 0) --shelf->count;
  if (shelf->count > 0) {
    // The placement holds the glyph's own width, so the spare column is added back: a glyph 10
    // wide frees 11 columns.
    if (placement.width >= kMinTrackedWidth) shelf->add_free_span(placement.x, placement.width + 1u);
    return;
  }
  // An empty shelf starts over from x 0, which also recovers the narrow pieces that were never
  // tracked.
  shelf->cursor = 0;
  shelf->free_spans.clear();
  // Only the bottom shelf can give its height back to the page; an emptied one higher up keeps its
  // place and class for later glyphs.
  if (shelf == &page.shelves.back()) {
    page.next_y = shelf->y;
    page.shelves.pop_back();
  }
}

void GlyphAtlas::set_page_count(uint32_t n) {
  n = std::min(n, max_pages);
  if (n >= pages.size()) {
    pages.resize(n);
    return;
  }
  pages.resize(n);
  for (AtlasPage& p : pages) p.vacating = false;
}

std::optional<uint32_t> GlyphAtlas::compaction_candidate() const {
  return fewest_live(pages, [](uint32_t live) { return live >= 1 && live <= kMaxCompactedLive; });
}

std::optional<uint32_t> GlyphAtlas::least_used_page() const {
  return fewest_live(pages, [](uint32_t live) { return live >= 1; });
}

void GlyphAtlas::reset_page(uint32_t page) {
  if (page >= pages.size() || pages[page].live != 0) return;
  pages[page] = AtlasPage{};
}

bool GlyphAtlas::grow(const GlyphGpu* gpu) {
  uint32_t limit = layer_cap;
  if (gpu) limit = std::min(limit, gpu->device->limits().max_texture_array_layers);
  // The cap of 65535 keeps page indices within the 16 bits of a placement. With a limit of 5,
  // successive growths give 2, 4 and 5 pages, then false.
  max_pages = limit < 3 ? 2 : std::min<uint32_t>(limit, 65535);
  const auto old = static_cast<uint32_t>(pages.size());
  const uint32_t count = old == 0 ? std::min<uint32_t>(2, limit) : std::min(2 * old, max_pages);
  if (count <= old) return false;
  // Needs the `max_pages` computed above, since the count is capped by it.
  set_page_count(count);
  rebuild(gpu, static_cast<uint32_t>(pages.size()), old);
  return true;
}

void GlyphAtlas::shrink(const GlyphGpu* gpu) {
  const auto n = static_cast<uint32_t>(pages.size());
  const auto used =
      static_cast<uint32_t>(std::count_if(pages.begin(), pages.end(), [](const AtlasPage& p) { return p.live > 0; }));
  // With 8 pages, 3 in use pass (6 < 8) and 4 do not.
  if (!(2 * used < n && n >= 3)) return;
  const uint32_t m = std::max<uint32_t>(n / 2, 2);
  // Slots are not moved here, so one live glyph in the upper half stops the shrink before anything
  // changes.
  for (uint32_t i = m; i < n; ++i) {
    if (pages[i].live > 0) return;
  }
  set_page_count(m);
  rebuild(gpu, m, m);
}

}  // namespace kgui
