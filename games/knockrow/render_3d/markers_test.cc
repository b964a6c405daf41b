#include "games/knockrow/render_3d/markers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace knockrow {
namespace {

using namespace std::chrono_literals;

const MarkerClock::time_point t0 = MarkerClock::now();

float scale_of(const play_base::ColorInstance& r) { return r.trans[0][0]; }

TEST(MarkerInstances, ClickMarkersGrowAndFadePressMarkerGrows) {
  MarkerState m;
  m.clicks = {{{1, 2}, t0}, {{0, 0}, t0 + 225ms}, {{0, 0}, t0 - 50ms}, {{0, 0}, t0 + 1s}};
  m.press = ClickMarker{{3, 4}, t0 + 100ms};
  const auto at = t0 + 450ms;
  const auto r = marker_instances(m, at);
  ASSERT_EQ(r.size(), 5u);
  struct Expected {
    float scale;
    float alpha;
  };
  const Expected expected[] = {
      {0.075f, 0.0f},  // 0.45 s old: fully grown, fully faded
      {0.045f, 0.5f},  // half way
      {0.075f, 0.0f},  // older than its life
      {0.015f, 1.0f},  // starts in the future: as new
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(scale_of(r[i]), expected[i].scale, 1e-5f) << i;
    EXPECT_NEAR(r[i].color.a, expected[i].alpha, 1e-5f) << i;
    EXPECT_EQ(glm::vec3(r[i].color), glm::vec3(1.0f, 0.6f, 0.1f));
  }
  EXPECT_EQ(r[0].trans[3], glm::vec4(1, 0.001f, 2, 1));
  EXPECT_EQ(r[0].trans[1], glm::vec4(0, 1, 0, 0));
  // The press marker, 0.35 s into its 0.7 s growth.
  EXPECT_NEAR(scale_of(r[4]), 0.02f + 0.09f * 0.5f, 1e-5f);
  EXPECT_EQ(r[4].color, glm::vec4(0.2f, 0.7f, 1.0f, 1.0f));
  EXPECT_EQ(r[4].trans[3], glm::vec4(3, 0.001f, 4, 1));

  m.press->start = at + 1s;
  EXPECT_FLOAT_EQ(scale_of(marker_instances(m, at).back()), 0.02f);
  m.press->start = at - 5s;
  EXPECT_FLOAT_EQ(scale_of(marker_instances(m, at).back()), 0.11f);
}

TEST(MarkerInstances, SixteenClicksAndThePressMarkerFitTheBuffer) {
  auto markers = std::make_shared<klib::TinyLock<MarkerState>>();
  markers->lock()->fade_running = true;  // keep the fade task out of this test
  for (int i = 0; i < 17; ++i) add_click_marker(markers, {float(i), 0}, t0, nullptr);
  set_press_marker(markers, {0, 0}, t0, nullptr);
  const MarkerState m = *markers->lock();
  ASSERT_EQ(m.clicks.size(), kMaxClickMarkers);
  EXPECT_EQ(m.clicks.front().pos.x, 1.0f);  // the first was dropped for the seventeenth
  EXPECT_EQ(marker_instances(m, t0).size(), kMarkerSlots);
}

TEST(FadeMarkers, DropsFadedClicksAndStopsWhenNothingIsLeft) {
  MarkerState m;
  m.fade_running = true;
  m.clicks = {{{0, 0}, t0}, {{0, 0}, t0 + 100ms}, {{0, 0}, t0 + 10s}};
  EXPECT_TRUE(fade_markers(m, t0 + 449ms));
  EXPECT_EQ(m.clicks.size(), 3u);
  EXPECT_TRUE(fade_markers(m, t0 + 450ms));
  EXPECT_EQ(m.clicks.size(), 2u);
  EXPECT_TRUE(fade_markers(m, t0 + 1s));
  ASSERT_EQ(m.clicks.size(), 1u);  // a start in the future stays
  m.clicks.clear();
  m.press = ClickMarker{{0, 0}, t0};
  EXPECT_TRUE(fade_markers(m, t0 + 1h));  // a held press keeps the task alive
  m.press.reset();
  EXPECT_FALSE(fade_markers(m, t0 + 1h));
  EXPECT_FALSE(m.fade_running);
}

TEST(ClickMarkerFadeTask, AsksForFramesUntilTheMarkersAreGone) {
  auto markers = std::make_shared<klib::TinyLock<MarkerState>>();
  auto frames = std::make_shared<std::atomic<int>>(0);
  add_click_marker(markers, {0, 0}, MarkerClock::now(), [frames] { ++*frames; });
  add_click_marker(markers, {1, 0}, MarkerClock::now(), [frames] { *frames += 1000; });  // task already runs
  EXPECT_TRUE(markers->lock()->fade_running);
  const auto deadline = MarkerClock::now() + 5s;
  while (markers->lock()->fade_running && MarkerClock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(markers->lock()->fade_running);
  EXPECT_TRUE(markers->lock()->clicks.empty());
  // A request every 16 ms or so over the 0.45 s life, all through the first marker's request.
  EXPECT_GE(*frames, 2);
  EXPECT_LT(*frames, 1000);
}

}  // namespace
}  // namespace knockrow
