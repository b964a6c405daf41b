// The multi-touch analyser: taps, long taps through the UI timer, drag thresholds, zooms, a third finger, and
// the shared record reached from the timer's and the task pool's threads.

#include "kgui/app/gestures/multi_touch_analyzer.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "kgui/testing/manual_ui_clock.h"
#include "klib/testing/eventually.h"

namespace kgui {
namespace {

using Ty = MultiTouchEvent::Ty;
using testing::ManualUiClock;

struct Analyzer {
  ManualUiClock clock{1'000'000};
  std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
  MultiRawTouchAnalyzer a;

  explicit Analyzer(bool waker = true) {
    if (waker) a.set_waker([wakes = wakes] { wakes->fetch_add(1); });
  }
  void down(uint64_t id, double x, double y) { a.on_raw_touch(1, {id, TouchPhase::Started, x, y}); }
  void move(uint64_t id, double x, double y) { a.on_raw_touch(1, {id, TouchPhase::Moved, x, y}); }
  void up(uint64_t id, double x, double y) { a.on_raw_touch(1, {id, TouchPhase::Ended, x, y}); }
  std::vector<Ty> kinds() {
    last = a.take_events();
    std::vector<Ty> out;
    for (const MultiTouchEvent& e : last) out.push_back(e.ty);
    return out;
  }
  std::vector<MultiTouchEvent> last;
};

TEST(MultiTouchAnalyzer, TapAndLongTap) {
  Analyzer t;
  t.down(1, 10, 10);
  t.clock.advance(50'000);
  t.move(1, 14, 10);
  t.up(1, 20, 10);
  EXPECT_EQ(t.kinds(), (std::vector<Ty>{Ty::Tap, Ty::End}));
  EXPECT_EQ(t.last[0].point, (PointF{15, 10}));

  t.down(2, 50, 50);
  t.clock.advance(299'999);
  t.clock.timer_pass();
  t.a.poll_shared();
  EXPECT_EQ(t.kinds(), std::vector<Ty>{});
  t.clock.advance(1);
  t.clock.timer_pass();
  t.a.poll_shared();
  EXPECT_EQ(t.kinds(), std::vector<Ty>{Ty::LongTap});
  EXPECT_EQ(t.last[0].point, (PointF{50, 50}));
  t.move(2, 200, 50);  // ignored after a long tap
  t.up(2, 210, 50);
  EXPECT_EQ(t.kinds(), (std::vector<Ty>{Ty::LongTapEnd, Ty::End}));
  EXPECT_EQ(t.last[0].point, (PointF{50, 50}));
}

TEST(MultiTouchAnalyzer, DragThresholds) {
  // One finger: exactly the radius is a drag.
  Analyzer one;
  one.down(1, 0, 0);
  one.move(1, 9, 12);  // 15 units
  one.move(1, 30, 0);
  one.up(1, 40, 0);
  EXPECT_EQ(one.kinds(), (std::vector<Ty>{Ty::DragStart, Ty::DragMove, Ty::DragEnd, Ty::End}));

  // Two fingers: the radius is not enough, beyond it is.
  Analyzer two;
  two.down(1, 0, 0);
  two.down(2, 100, 0);
  two.move(1, 15, 0);
  two.move(2, 115, 0);
  EXPECT_EQ(two.kinds(), std::vector<Ty>{});
  two.move(2, 115.5, 0);
  two.move(1, 20, 0);
  two.up(1, 20, 0);
  two.move(2, 130, 0);  // after the end: ignored
  two.up(2, 130, 0);
  EXPECT_EQ(two.kinds(), (std::vector<Ty>{Ty::DragTwoStart, Ty::DragTwoMove, Ty::DragTwoEnd, Ty::End}));
  EXPECT_EQ(two.last[0].point, (PointF{65.25f, 0}));
  EXPECT_EQ(two.last[2].point, (PointF{67.75f, 0}));
}

TEST(MultiTouchAnalyzer, ZoomScalesFromTheStartDistance) {
  Analyzer t;
  t.down(1, 0, 0);
  t.down(2, 100, 0);
  t.move(2, 120, 0);
  t.move(2, 180, 0);
  t.up(2, 240, 0);
  t.up(1, 0, 0);
  ASSERT_EQ(t.kinds(), (std::vector<Ty>{Ty::ZoomStart, Ty::Zoom, Ty::Zoom, Ty::ZoomEnd, Ty::End}));
  EXPECT_FLOAT_EQ(t.last[1].scale, 1.5f);
  EXPECT_FLOAT_EQ(t.last[1].distance_change, 60);
  EXPECT_FLOAT_EQ(t.last[2].scale, 2);
  EXPECT_EQ(t.last[3].point, (PointF{120, 0}));

  // Fingers that meet at one point when the zoom starts: scale 1, never infinite or NaN.
  Analyzer met;
  met.down(1, 0, 0);
  met.down(2, 20, 0);
  met.move(1, 10, 0);
  met.move(2, 10, 0);
  met.move(2, 40, 0);
  ASSERT_EQ(met.kinds(), (std::vector<Ty>{Ty::ZoomStart, Ty::Zoom}));
  EXPECT_EQ(met.last[1].scale, 1.0f);
  EXPECT_FLOAT_EQ(met.last[1].distance_change, 30);
}

TEST(MultiTouchAnalyzer, AThirdFingerNeitherStartsNorEnds) {
  // Three fingers down before anything was decided: no two-finger gesture starts.
  Analyzer three;
  three.down(1, 0, 0);
  three.down(2, 100, 0);
  three.down(3, 200, 200);
  three.move(1, 20, 0);
  three.move(2, 120, 0);
  EXPECT_EQ(three.kinds(), std::vector<Ty>{});

  // A third finger during a two-finger drag changes nothing.
  Analyzer t;
  t.down(1, 0, 0);
  t.down(2, 100, 0);
  t.move(1, 10, 0);
  t.move(2, 116, 0);
  t.down(3, 200, 200);
  t.move(3, 400, 400);
  t.up(3, 400, 400);
  t.move(1, 30, 0);
  t.up(1, 30, 0);
  t.up(2, 116, 0);
  EXPECT_EQ(t.kinds(), (std::vector<Ty>{Ty::DragTwoStart, Ty::DragTwoMove, Ty::DragTwoEnd, Ty::End}));
}

TEST(MultiTouchAnalyzer, WithoutAWakerNothingIsKept) {
  Analyzer t(false);
  t.down(1, 0, 0);
  t.clock.advance(300'000);
  t.clock.timer_pass();
  t.a.poll_shared();
  EXPECT_EQ(t.a.state(), 0);  // no long tap came
  t.up(1, 0, 0);
  EXPECT_EQ(t.kinds(), std::vector<Ty>{});
}

TEST(MultiTouchAnalyzer, TheLongTapComesFromTheTimerThreadAndWakesTheOwner) {
  Analyzer t;
  t.down(1, 10, 10);
  t.clock.advance(300'000);
  std::thread timer([&] { t.clock.timer_pass(); });
  // The owner keeps feeding small moves while the callback runs on the other thread.
  for (int i = 0; i < 200; ++i) t.move(1, 10 + (i % 3), 10);
  timer.join();
  ASSERT_TRUE(klib::testing::eventually([&] { return t.wakes->load() >= 1; })) << "the owner was never woken";
  t.move(1, 11, 10);  // the next touch runs the due long tap first
  EXPECT_EQ(t.kinds(), std::vector<Ty>{Ty::LongTap});
  t.up(1, 11, 10);
  ASSERT_TRUE(klib::testing::eventually([&] { return t.wakes->load() >= 3; }));
}

}  // namespace
}  // namespace kgui
