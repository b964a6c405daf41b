#include "kgui/text/lay_res_cache/lay_res_cache.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kgui/testing/pinned_font_config.h"
#include "kgui/text/font/native_font/font_registry.h"

namespace kgui {
namespace {

std::optional<LaySize> hit(LayResSizeCacheWrappable& c, float x) {
  const auto r = c.get(x);
  if (const auto* s = std::get_if<LaySize>(&r)) return *s;
  return std::nullopt;
}

TEST(LayResCacheTest, KeysAreHalfPixelBuckets) {
  struct Case {
    float x;
    uint64_t key;
  };
  const Case cases[] = {{0, 0}, {-3, 0}, {NAN, 0}, {10.2f, 20}, {10.25f, 21}, {10.74f, 21}, {1e30f, UINT64_MAX}};
  for (const Case& c : cases) EXPECT_EQ(lay_width_key(c.x), c.key) << c.x;
  EXPECT_EQ(lay_key_width(21), 10.5f);
  EXPECT_TRUE(std::isinf(lay_key_width(UINT64_MAX)));
  LayResSizeCacheWrappable c;
  EXPECT_EQ(std::get<float>(c.get(10.3f)), 10.5f);  // a miss names the bucket's width
}

TEST(LayResCacheTest, ThresholdsStandForRangesOfWidths) {
  // A single line 80.3 wide asked at 200: nothing wraps from 80.0 up.
  LayResSizeCacheWrappable c;
  c.record(false, 200, 80.3f, 16);
  EXPECT_EQ(c.last_no_wrap, 80.0f);
  EXPECT_EQ(c.last_overflowed, -1.0f);
  EXPECT_EQ(hit(c, 80.0f), (LaySize{80.3f, 16}));
  EXPECT_FALSE(hit(c, 200));

  // One word 120 wide asked at 100: it cannot be narrower.
  LayResSizeCacheWrappable w;
  w.record(false, 100, 120, 16);
  EXPECT_EQ(w.last_no_wrap, 120.0f);
  EXPECT_EQ(w.last_overflowed, 120.0f);
  EXPECT_TRUE(hit(w, 120));

  // Wrapped text reports the asked width; 0.2 wider is no overflow, 0.5 wider is.
  LayResSizeCacheWrappable o;
  o.record(true, 100, 100.2f, 32);
  EXPECT_EQ(o.last_overflowed, -1.0f);
  EXPECT_EQ(o.last_no_wrap, -1.0f);
  EXPECT_TRUE(hit(o, 100));
  o.record(true, 90, 90.5f, 48);
  EXPECT_EQ(o.last_overflowed, 90.5f);
  EXPECT_EQ(o.last_lay_width, 90.0f);
}

TEST(LayResCacheTest, CapacityDoublesOnInsertAndHalvesWhenIdle) {
  LayResSizeCacheWrappable c;
  LayResCache& lc = c.lay_cache;
  for (int i = 0; i < 9; ++i) c.record(true, 100.0f + static_cast<float>(i), 100, 16);
  EXPECT_EQ(lc.cache.capacity(), 16u);
  EXPECT_EQ(lc.cache.len(), 9u);
  for (int cycle = 0; cycle < 128; ++cycle) {
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(hit(c, 100.0f + static_cast<float>(i)));
    lc.end_cycle();
  }
  EXPECT_EQ(lc.cache.capacity(), 16u);
  for (int i = 0; i < 7; ++i) hit(c, 100.0f + static_cast<float>(i));
  lc.end_cycle();
  EXPECT_EQ(lc.cache.capacity(), 8u);
  EXPECT_EQ(lc.cache.len(), 8u);
  EXPECT_FALSE(hit(c, 107));  // the least recently used width left

  // Busy placements keep the capacity.
  lc.clear();
  EXPECT_EQ(lc.cache.capacity(), 8u);
  for (int i = 0; i < 9; ++i) c.record(true, 200.0f + static_cast<float>(i), 100, 16);
  ASSERT_EQ(lc.cache.capacity(), 16u);
  for (int cycle = 0; cycle < 200; ++cycle) {
    for (int i = 0; i < 8; ++i) hit(c, 200.0f + static_cast<float>(i));
    lc.end_cycle();
  }
  EXPECT_EQ(lc.cache.capacity(), 16u);
}

TEST(LayResCacheTest, ResetForgetsEverythingOnlyOnItsFlags) {
  LayResSizeCacheWrappable c;
  c.record(false, 200, 80.3f, 16);
  c.reset_on_change(0x01, 0x02);  // size change and another status: kept
  EXPECT_TRUE(hit(c, 80));
  for (auto [changes, status] : {std::pair<uint8_t, uint16_t>{0x02, 0}, {0x04, 0}, {0x40, 0}, {0, 0x04}}) {
    c.record(false, 200, 80.3f, 16);
    c.reset_on_change(changes, status);
    EXPECT_FALSE(hit(c, 80)) << int(changes) << " " << status;
    EXPECT_EQ(c.last_no_wrap, -1.0f);
    EXPECT_EQ(c.last_overflowed, -1.0f);
    EXPECT_EQ(c.last_lay_width, -1.0f);
  }
}

TEST(LayResCacheTest, MeasureAndPlaceRelayoutOncePerBucket) {
  set_font_registry_config(testing::pinned_font_config());
  TextEllipsis text;
  text.para.set_text("hello world");
  LayResSizeCacheWrappable c;
  const LaySize natural = text_size_for_measure(c, text, INFINITY, 2);
  EXPECT_EQ(natural.width, std::ceil(std::ceil(text.para.max_width_px) / 2));
  EXPECT_EQ(natural.height, 12);  // 16 x 1.5 device pixels at scale 2
  EXPECT_EQ(c.last_no_wrap, natural.width);
  // Wider limits hit through last_no_wrap without a relayout.
  const float laid = text.para.width;
  EXPECT_EQ(text_size_for_measure(c, text, 300, 2), natural);
  EXPECT_EQ(text.para.width, laid);
  // A narrow limit wraps: its own bucket.
  const LaySize narrow = text_size_for_measure(c, text, 20, 2);
  EXPECT_EQ(narrow.width, 20);
  EXPECT_GT(narrow.height, natural.height);
  // Placing at the last recorded bucket runs no relayout.
  text.info.ellipsis = true;
  text_place_at(c, text, 20.2f, 2);
  EXPECT_TRUE(text.info.ellipsis);
  text_place_at(c, text, 40, 2);
  EXPECT_FALSE(text.info.ellipsis);
  EXPECT_EQ(text.para.width, 80);
}

}  // namespace
}  // namespace kgui
