#include "kgui/ui/ui_widgets/layout_containers/size_transition_box.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/rule_leaf.h"
#include "kgui/ui/ui_context/context_values.h"

namespace kgui::size_transition_box_test {
namespace {

using NoAncestors = AncestorsOver<std::vector<UiWidget*>, decltype([](UiWidget* w) -> UiWidget& { return *w; })>;

constexpr uint64_t kStart = 1'000'000;

// A box around a RuleLeaf whose natural size the test changes, measured and placed as a parent would: at the
// position (10, 20) and at the size the box reports.
struct Fixture {
  testing::ManualUiClock clock{kStart};
  UiContextData ctx{1000, 800, 1};
  testing::RuleLeaf* leaf = nullptr;
  std::unique_ptr<SizeTransitionBox> box;
  std::vector<UiWidget*> none;
  NoAncestors ancestors{none, 0};

  explicit Fixture(bool lay_on_transition_size = false, Size child = {100, 100}) {
    auto [b, l] = testing::boxed_leaf({}, child);
    leaf = l;
    box = std::make_unique<SizeTransitionBox>(SizeTransitionBoxProps{lay_on_transition_size, std::move(b)});
  }
  // The size the box reports to its parent.
  Size measure() {
    const UiLayoutInfo m = box->measure_wrapper(UiLayoutInfo{{10, 20}, 1000, 1000}, ctx.meta);
    return Size{m.width, m.height};
  }
  void place(Size s) {
    const Rect r{10, 20, 10 + s.width, 20 + s.height};
    box->place_wrapper(UiWidgetRect{r, r}, ctx);
  }
  // One layout round as a parent runs it: measure, then place at what was reported.
  Size round() {
    const Size s = measure();
    place(s);
    return s;
  }
  void frame_at(uint64_t t_us) {
    clock.set(kStart + t_us);
    box->on_animation_frame(kStart + t_us, ancestors, static_cast<UiContext&>(ctx));
  }
  bool subscribed() const { return box->node.interest() & UiNodeInterest::ANIMATION_FRAMES; }
};

TEST(SizeTransitionBox, TheFirstPlacementTakesTheChildsSizeWithoutATransition) {
  Fixture f;
  EXPECT_EQ(f.round(), (Size{100, 100}));
  EXPECT_EQ(f.leaf->laid_at, (Rect{10, 20, 110, 120}));
  EXPECT_FALSE(f.box->st.anim);
  EXPECT_FALSE(f.subscribed());
}

TEST(SizeTransitionBox, AGrownChildIsFollowedOver250MsEasedInAndOut) {
  Fixture f;
  f.round();
  f.leaf->natural = Size{100, 200};
  // The box holds its placed size until it is placed again and sees the change there.
  EXPECT_EQ(f.round(), (Size{100, 100}));
  ASSERT_TRUE(f.box->st.anim);
  EXPECT_TRUE(f.subscribed());
  // Eased values of progress 0.2, 0.4, 0.6, 0.8: 0.032, 0.256, 0.744, 0.968.
  const float heights[] = {103.2f, 125.6f, 174.4f, 196.8f};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    f.frame_at(50'000 * (k + 1));
    EXPECT_TRUE(f.box->node.status() & UiNodeStatus::DIRTY);
    const Size s = f.round();
    EXPECT_FLOAT_EQ(s.width, 100);
    EXPECT_NEAR(s.height, heights[k], 1e-3);
    // The child keeps its final size at the box's corner, clipped to the box.
    EXPECT_EQ(f.leaf->laid_at, (Rect{10, 20, 110, 220}));
  }
  f.frame_at(250'000);
  EXPECT_FALSE(f.box->st.anim);
  EXPECT_FALSE(f.subscribed());
  EXPECT_EQ(f.round(), (Size{100, 200}));
  EXPECT_FALSE(f.box->st.anim);
}

TEST(SizeTransitionBox, SmallChangesAndAParentsOwnSizeStartNoTransition) {
  struct Case {
    const char* name;
    Size child;  // after the first placement at 100 x 100
    Size placed;
    Rect laid;
  };
  const Case cases[] = {
      // Within 0.2 units: settled at once, the child laid out in the box.
      {"child 0.125 taller", {100, 100.125f}, {100, 100}, {10, 20, 110, 120}},
      // The child did not move: the box holds the parent's size and lays the child at its own.
      {"parent places it wider", {100, 100}, {150, 100}, {10, 20, 110, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.round();
    f.leaf->natural = c.child;
    f.measure();
    f.place(c.placed);
    EXPECT_FALSE(f.box->st.anim);
    EXPECT_FALSE(f.subscribed());
    EXPECT_EQ(f.leaf->laid_at, c.laid);
    EXPECT_EQ(f.measure(), c.placed);
  }
}

TEST(SizeTransitionBox, AChildMovedByLessThanAFifthOfADevicePixelDoesNotAnimate) {
  // At scale 0.5 a fifth of a device pixel is 0.4 units, beyond the 0.2-unit settle tolerance.
  Fixture f;
  f.ctx.meta.scale = 0.5f;
  f.round();
  f.leaf->natural = Size{100, 100.375f};
  f.round();
  EXPECT_FALSE(f.box->st.anim);
  f.leaf->natural = Size{100, 100.5f};
  f.round();
  EXPECT_TRUE(f.box->st.anim);
}

TEST(SizeTransitionBox, ANewTargetRestartsOnlyOnceTenPercentOfTheWayIsDone) {
  struct Case {
    const char* name;
    uint64_t at_us;   // when the child grows to 300
    float size_then;  // the box's height at that frame
    float next;       // its height 50 ms later
  };
  const Case cases[] = {
      // e = 0.5 at 125 ms: a new timeline from 150 towards 300; 50 ms into it e = 0.032.
      {"eased progress 0.5", 125'000, 150, 150 + 150 * 0.032f},
      // e = 0.032 at 50 ms: the timeline goes on from progress 0.2 (e 0.256 at 0.4) towards 300.
      {"eased progress 0.032", 50'000, 103.2f, 103.2f + (300 - 103.2f) * 0.256f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.round();
    f.leaf->natural = Size{100, 200};
    f.round();
    f.frame_at(c.at_us);
    f.leaf->natural = Size{100, 300};
    EXPECT_NEAR(f.round().height, c.size_then, 1e-3);
    f.frame_at(c.at_us + 50'000);
    EXPECT_NEAR(f.measure().height, c.next, 1e-2);
  }
}

TEST(SizeTransitionBox, WithAnimationsOffTheFirstFrameEndsTheTransition) {
  Fixture f;
  f.ctx.meta.provide(UiAnimations{false});
  f.round();
  f.leaf->natural = Size{100, 200};
  f.round();
  ASSERT_TRUE(f.box->st.anim);
  f.frame_at(0);
  EXPECT_FALSE(f.box->st.anim);
  EXPECT_FALSE(f.subscribed());
  EXPECT_EQ(f.round(), (Size{100, 200}));
}

TEST(SizeTransitionBox, DuringATransitionTheChildIsLaidOutAndHitClippedToTheBox) {
  struct Case {
    bool lay_on_transition_size;
    Rect laid;
  };
  // Half way (125 ms) from 100 to 200 high the box is 150 high.
  for (const Case& c : {Case{true, {10, 20, 110, 170}}, Case{false, {10, 20, 110, 220}}}) {
    SCOPED_TRACE(c.lay_on_transition_size);
    Fixture f(c.lay_on_transition_size);
    f.leaf->node.add_interest(UiNodeInterest::GESTURES);  // so that its placement registers a hit rectangle
    f.round();
    f.leaf->natural = Size{100, 200};
    f.round();
    f.frame_at(125'000);
    f.round();
    EXPECT_EQ(f.leaf->laid_at, c.laid);
    const std::vector<HitRect>& hits = f.ctx.row(0, 0).hit_rects;
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.back().rect, (Rect{10, 20, 110, 170}));
    EXPECT_TRUE(f.ctx.row(0, 0).clip_rects.empty());  // popped again
  }
}

TEST(SizeTransitionBox, RendersItsChildOnlyWhenItCoversADevicePixel) {
  struct Case {
    const char* name;
    float height;
    bool renders;
  };
  const Case cases[] = {{"0.4 units at scale 2", 0.4f, false}, {"0.5 units at scale 2", 0.5f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.ctx.meta.scale = 2;
    int renders = 0;
    f.leaf->on_render = [&] { ++renders; };
    f.measure();
    f.place(Size{100, c.height});
    const size_t ops = f.ctx.current().ops.size();
    f.box->render_wrapper(f.ctx);
    EXPECT_EQ(renders, c.renders ? 1 : 0);
    // A clip pushed and restored around the child, or nothing at all.
    EXPECT_EQ(f.ctx.current().ops.size(), ops + (c.renders ? 2 : 0));
  }
}

}  // namespace
}  // namespace kgui::size_transition_box_test

namespace kgui::size_transition_box_test {
namespace {

using kgpu::testing::Rgba;

TEST(SizeTransitionBoxGpu, MidTransitionTheChildIsClippedToTheBox) {
  testing::ManualUiClock clock(kStart);
  testing::OffscreenWindow window(64, 64);
  auto [b, leaf] = testing::boxed_leaf({}, Size{20, 20});
  leaf->color = Color{220, 0, 0, 255};
  SizeTransitionBox box(SizeTransitionBoxProps{false, std::move(b)});
  auto record = [&](UiContextData& ctx) {
    const UiLayoutInfo m = box.measure_wrapper(UiLayoutInfo{{10, 10}, 64, 64}, ctx.meta);
    const Rect r{10, 10, 10 + m.width, 10 + m.height};
    box.place_wrapper(UiWidgetRect{r, r}, ctx);
    box.render_wrapper(ctx);
  };
  ASSERT_TRUE(window.render(record));  // settled at 20 x 20
  const Rgba background = window.pixel(60, 60);
  leaf->natural = Size{20, 40};
  ASSERT_TRUE(window.render(record));  // the transition starts; the box is still 20 high
  std::vector<UiWidget*> none;
  NoAncestors ancestors(none, 0);
  clock.advance(125'000);
  box.on_animation_frame(kStart + 125'000, ancestors, window.tree.ctx());  // half way: 30 high
  ASSERT_TRUE(window.render(record));
  // The child is 40 high at the box's corner (10..50), the box 30 (10..40).
  EXPECT_EQ(window.pixel(20, 35), (Rgba{220, 0, 0, 255})) << window.save_test_frame();
  EXPECT_EQ(window.pixel(20, 45), background) << window.save_test_frame();
}

}  // namespace
}  // namespace kgui::size_transition_box_test
