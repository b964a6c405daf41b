#include "kgui/text/font/glyph_atlas.h"

#include <random>

#include <gtest/gtest.h>

namespace kgui {
namespace {

GlyphAtlas alpha_with_pages(uint32_t n) {
  GlyphAtlas a = GlyphAtlas::alpha();
  a.set_page_count(n);
  return a;
}

TEST(GlyphAtlasTest, SizeClassesAndLimits) {
  GlyphAtlas a = alpha_with_pages(1);
  auto slot = a.allocate(10, 10);
  ASSERT_TRUE(slot);
  EXPECT_EQ(*slot, (AtlasPlacement{0, 0, 0, 10, 10}));
  ASSERT_EQ(a.pages[0].shelves.size(), 1u);
  EXPECT_EQ(a.pages[0].shelves[0].height, 16u);  // 10 x 10 reserves 11 x 16
  EXPECT_EQ(a.pages[0].shelves[0].cursor, 11u);
  EXPECT_EQ(a.pages[0].next_y, 16u);
  EXPECT_EQ(a.size_class_for(16), 32u);  // a glyph as tall as a class needs the next one

  struct Case {
    bool rgba;
    uint32_t width, height;
    bool fits;
  } cases[] = {
      {false, 511, 10, true}, {false, 512, 10, false}, {false, 10, 511, true}, {false, 10, 512, false},
      {true, 255, 10, true},  {true, 256, 10, false},  {true, 10, 255, true},  {true, 10, 256, false},
  };
  for (const Case& c : cases) {
    GlyphAtlas atlas = c.rgba ? GlyphAtlas::rgba() : GlyphAtlas::alpha();
    atlas.set_page_count(1);
    EXPECT_EQ(atlas.allocate(c.width, c.height).has_value(), c.fits) << c.rgba << " " << c.width << "x" << c.height;
  }
}

TEST(GlyphAtlasTest, ReleaseTracksOnlyHolesWorthReusing) {
  GlyphAtlas a = alpha_with_pages(1);
  auto narrow = *a.allocate(7, 10);
  auto wide = *a.allocate(8, 10);
  a.allocate(5, 10);  // keeps the shelf in use
  a.release(narrow);
  EXPECT_TRUE(a.pages[0].shelves[0].free_spans.empty());
  a.release(wide);
  EXPECT_EQ(a.pages[0].shelves[0].free_spans, (std::vector<AtlasSpan>{{8, 9}}));
  EXPECT_EQ(a.pages[0].live, 1u);
}

TEST(GlyphAtlasTest, EmptiedShelvesResetOrGo) {
  GlyphAtlas a = alpha_with_pages(1);
  auto first = *a.allocate(10, 10);   // shelf 0 at y 0, class 16
  auto second = *a.allocate(10, 20);  // shelf 1 at y 16, class 32
  EXPECT_EQ(a.pages[0].next_y, 48u);
  a.release(first);  // not the last shelf: kept, untouched again
  ASSERT_EQ(a.pages[0].shelves.size(), 2u);
  EXPECT_EQ(a.pages[0].shelves[0].cursor, 0u);
  a.release(second);  // the last shelf: removed
  EXPECT_EQ(a.pages[0].shelves.size(), 1u);
  EXPECT_EQ(a.pages[0].next_y, 16u);
  a.release(second);  // a second release finds no shelf and does nothing
  EXPECT_EQ(a.pages[0].live, 0u);
}

TEST(GlyphAtlasTest, TakingASpanKeepsOnlyARestWiderThanEight) {
  for (auto [span, kept] : {std::pair<uint32_t, std::vector<AtlasSpan>>{30, {{121, 9}}}, {29, {}}}) {
    AtlasShelf shelf{{{100, span}}, 0, 32, 512, 1};
    EXPECT_EQ(shelf.take_span(0, 21), 100u);  // a 20-wide glyph
    EXPECT_EQ(shelf.free_spans, kept) << span;
  }
}

TEST(GlyphAtlasTest, FreeSpansMergeWithTheirNeighbours) {
  AtlasShelf shelf;
  shelf.add_free_span(40, 10);
  shelf.add_free_span(10, 10);
  EXPECT_EQ(shelf.free_spans, (std::vector<AtlasSpan>{{10, 10}, {40, 10}}));
  shelf.add_free_span(20, 20);  // touches both
  EXPECT_EQ(shelf.free_spans, (std::vector<AtlasSpan>{{10, 40}}));
}

TEST(GlyphAtlasTest, FullShelvesLendSpansOfTallerShelves) {
  GlyphAtlas a = GlyphAtlas::rgba();
  a.set_page_count(1);
  // One class-256 shelf takes the whole page; a freed slot leaves a span in it.
  auto big = *a.allocate(100, 200);
  auto keep = *a.allocate(100, 200);
  a.release(big);                   // a 101-wide span at x 0 of the 256-high shelf
  auto small = a.allocate(20, 10);  // no shelf of class 16 and no room below: the taller shelf's span
  ASSERT_TRUE(small);
  EXPECT_EQ(small->y, 0u);
  EXPECT_EQ(small->x, 0u);
  EXPECT_EQ(a.pages[0].shelves[0].free_spans, (std::vector<AtlasSpan>{{21, 80}}));
  (void)keep;
}

TEST(GlyphAtlasTest, PageChoices) {
  GlyphAtlas a = alpha_with_pages(3);
  EXPECT_FALSE(a.compaction_candidate());
  EXPECT_FALSE(a.least_used_page());
  a.pages[0].live = 9;
  a.pages[1].live = 2;
  a.pages[2].live = 2;
  EXPECT_EQ(a.compaction_candidate(), 1u);  // lowest index on ties
  a.pages[1].live = 12;
  EXPECT_EQ(a.compaction_candidate(), 2u);
  EXPECT_EQ(a.least_used_page(), 2u);
  a.pages[2].live = 10;
  EXPECT_FALSE(a.compaction_candidate());  // none with 1 to 8
  EXPECT_EQ(a.least_used_page(), 0u);
  a.pages[1].vacating = true;
  a.set_page_count(2);
  EXPECT_FALSE(a.pages[1].vacating);
  a.max_pages = 4;
  a.set_page_count(9);
  EXPECT_EQ(a.pages.size(), 4u);
}

TEST(GlyphAtlasTest, SparseAtlasesHalve) {
  for (auto [n, m] : {std::pair<uint32_t, uint32_t>{2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}}) {
    GlyphAtlas a = alpha_with_pages(n);
    a.allocate(10, 10);  // page 0 in use
    a.shrink(nullptr);
    EXPECT_EQ(a.pages.size(), m) << n;
  }
  GlyphAtlas busy_top = alpha_with_pages(4);
  busy_top.pages[3].live = 1;
  busy_top.shrink(nullptr);
  EXPECT_EQ(busy_top.pages.size(), 4u);  // a slot in the upper half keeps the size
}

TEST(GlyphAtlasTest, GrowthDoublesUpToTheLayerLimit) {
  GlyphAtlas a = GlyphAtlas::alpha();
  a.layer_cap = 5;
  EXPECT_TRUE(a.grow(nullptr));
  EXPECT_EQ(a.pages.size(), 2u);
  ASSERT_TRUE(a.binding);
  EXPECT_EQ(a.binding->kind, TextureBindingKind::GlyphArray);
  EXPECT_TRUE(a.grow(nullptr));
  EXPECT_EQ(a.pages.size(), 4u);
  EXPECT_TRUE(a.grow(nullptr));
  EXPECT_EQ(a.pages.size(), 5u);
  EXPECT_FALSE(a.grow(nullptr));
  GlyphAtlas two = GlyphAtlas::alpha();
  two.layer_cap = 2;
  EXPECT_TRUE(two.grow(nullptr));
  EXPECT_FALSE(two.grow(nullptr));
}

TEST(GlyphAtlasTest, RandomAllocationsNeverOverlap) {
  std::mt19937 rng(7);
  GlyphAtlas a = GlyphAtlas::rgba();  // small pages fill up quickly
  a.set_page_count(3);
  std::vector<AtlasPlacement> live;
  for (int step = 0; step < 20000; ++step) {
    if (!live.empty() && rng() % 2 == 0) {
      const size_t i = rng() % live.size();
      a.release(live[i]);
      live[i] = live.back();
      live.pop_back();
    } else {
      const uint32_t w = 1 + rng() % (rng() % 8 == 0 ? 120 : 30);
      const uint32_t h = 1 + rng() % (rng() % 8 == 0 ? 120 : 30);
      if (auto slot = a.allocate(w, h)) live.push_back(*slot);
    }
    if (step % 500 != 0 && step != 19999) continue;
    // Reserved rectangles: one column wider than the glyph, as tall as its shelf.
    struct Box {
      uint32_t page, x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    uint32_t per_page[3] = {};
    for (const AtlasPlacement& p : live) {
      AtlasShelf* shelf = a.pages[p.page].shelf_at(p.y);
      ASSERT_NE(shelf, nullptr);
      ASSERT_GT(shelf->height, p.height);
      Box b{p.page, p.x, p.y, p.x + p.width + 1u, p.y + shelf->height};
      ASSERT_LE(b.x1, a.page_size);
      ASSERT_LE(b.y1, a.page_size);
      for (const Box& o : boxes) {
        const bool apart = o.page != b.page || o.x1 <= b.x0 || b.x1 <= o.x0 || o.y1 <= b.y0 || b.y1 <= o.y0;
        ASSERT_TRUE(apart) << "step " << step;
      }
      boxes.push_back(b);
      ++per_page[p.page];
    }
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(a.pages[i].live, per_page[i]);
  }
}

}  // namespace
}  // namespace kgui
