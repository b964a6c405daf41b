/*
 * Checks the progress-to-transform arithmetic against a table of expected matrices, then the two
 * controllers and the state of a new transition. Nothing is rendered: progress is passed in
 * directly or read from a controller ticked with made-up times. The table test writes the centre
 * and snapshot size by hand, while the last test obtains them through `prepare_render`. An event
 * sink has to exist before a transition is built, because construction posts an update request.
 */
#include "kgui/ui/ui_widgets/ui_popups/snapshot_transition.h"

#include <optional>

#include <gtest/gtest.h>

#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/ui/ui_context/ui_context_meta.h"

namespace kgui {
namespace {

constexpr float kEps = 1e-5f;

TEST(SnapshotTravel, BothPiecesMeetAtPointThreeAndEndAtOne) {
  EXPECT_NEAR(snapshot_travel(0), 0, kEps);
  // Exactly 0.3f still takes the quadratic piece, as the comparison includes it.
  EXPECT_NEAR(snapshot_travel(0.3f), 0.09f, kEps);
  // This input falls on the linear piece, about 1.3e-6 above 0.09, so a visible jump between the
  // pieces would fail here.
  EXPECT_NEAR(snapshot_travel(0.3f + 1e-6f), 0.09f, 1e-4f);
  EXPECT_NEAR(snapshot_travel(0.5f), 0.09f + 0.2f * 0.91f / 0.7f, kEps);  // 0.35
  EXPECT_NEAR(snapshot_travel(1), 1, kEps);
}

// A transition over a 200 x 100 snapshot centred at (200, 150), growing out of a trigger centred at (20, 10).
struct Case {
  const char* name;
  SnapshotAnimation animation;
  std::optional<Rect> trigger;
  // Written straight to `snap_size`; the centre stays that of `placed`, so the zero-height case
  // still pivots on (200, 150).
  Size snap;
  float t;
  float opacity;
  Affine2 transform;
};

TEST(SnapshotTransition, ProgressGivesOpacityAndTransform) {
  kgui::testing::FakeAppEventSink sink;  // a new transition asks for an update, which posts
  const Rect placed{100, 100, 300, 200};
  const Rect trigger{10, 0, 30, 20};  // centre (20, 10), 20 x 20
  const SnapshotAnimation scale_fade{SnapshotAnimation::ScaleFade};
  const Affine2 kept{2, 0, 0, 2, 7, 7};  // what a transform left by an earlier step looks like
  // The expected translations reuse the travel function itself, so the table checks only how it is
  // combined with the centres; its values are pinned by the test above.
  auto s = snapshot_travel;
  // Each translation is the travelled centre less the scaled snapshot centre. For ScaleFade at t =
  // 0.3 that is 18 + 18.2 - 60 = -23.8 across and 13.5 + 9.1 - 45 = -22.4 down.
  const Case cases[] = {
      {"ScaleFade t=0 collapses on the trigger centre", scale_fade, trigger, {200, 100}, 0, 0, {0, 0, 0, 0, 20, 10}},
      {"ScaleFade t=1 is the identity", scale_fade, trigger, {200, 100}, 1, 1, {}},
      {"ScaleFade t=0.3",
       scale_fade,
       trigger,
       {200, 100},
       0.3f,
       0.3f,
       {0.3f, 0, 0, 0.3f, 0.09f * 200 + 0.91f * 20 - 0.3f * 200, 0.09f * 150 + 0.91f * 10 - 0.3f * 150}},
      {"ScaleFade t=0.5",
       scale_fade,
       trigger,
       {200, 100},
       0.5f,
       0.5f,
       {0.5f, 0, 0, 0.5f, s(0.5f) * 200 + (1 - s(0.5f)) * 20 - 100, s(0.5f) * 150 + (1 - s(0.5f)) * 10 - 75}},
      {"Scale keeps full opacity", {SnapshotAnimation::Scale}, trigger, {200, 100}, 0, 1, {0, 0, 0, 0, 20, 10}},
      {"Scale without a trigger keeps the transform",
       {SnapshotAnimation::Scale},
       std::nullopt,
       {200, 100},
       0.5f,
       1,
       kept},
      {"Fade is the identity at any t", {SnapshotAnimation::Fade}, trigger, {200, 100}, 0.3f, 0.3f, {}},
      // r = min(20 / 100, 1) = 0.2, k = 0.8 r + 0.2 = 0.36 at t = 0.2 (vertical).
      {"AxisScale vertical",
       {SnapshotAnimation::AxisScale},
       trigger,
       {200, 100},
       0.2f,
       1,
       {1, 0, 0, 0.36f, s(0.2f) * 200 + (1 - s(0.2f)) * 20 - 200, s(0.2f) * 150 + (1 - s(0.2f)) * 10 - 0.36f * 150}},
      // A trigger as tall as the snapshot: k = 1 for every t.
      {"AxisScale trigger as tall",
       {SnapshotAnimation::AxisScale},
       Rect{10, 0, 30, 100},
       {200, 100},
       0.1f,
       1,
       {1, 0, 0, 1, s(0.1f) * 200 + (1 - s(0.1f)) * 20 - 200, s(0.1f) * 150 + (1 - s(0.1f)) * 50 - 150}},
      // A snapshot of height 0: r = 0, k = t.
      {"AxisScale zero-height snapshot",
       {SnapshotAnimation::AxisScale},
       trigger,
       {200, 0},
       0.4f,
       1,
       {1, 0, 0, 0.4f, s(0.4f) * 200 + (1 - s(0.4f)) * 20 - 200, s(0.4f) * 150 + (1 - s(0.4f)) * 10 - 0.4f * 150}},
      // Horizontal without a trigger: r = 0, stretched about the snapshot's own centre.
      {"AxisScale horizontal without trigger",
       {SnapshotAnimation::AxisScale, {true}},
       std::nullopt,
       {200, 100},
       0.25f,
       1,
       {0.25f, 0, 0, 1, 200 - 0.25f * 200, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiNode node = UiNode::create();
    // The controller is never ticked here; `c.t` goes to `set_progress` directly, so its start
    // time has no effect on the results.
    SnapshotTransition tr(node, SnapshotTransition::opening(0, node), c.trigger, c.animation);
    tr.composite.center = Vec2{(placed.left + placed.right) / 2, (placed.top + placed.bottom) / 2};
    tr.snap_size = c.snap;
    // Starting from a transform that is not the identity tells a case that writes the identity
    // (Fade) from one that writes nothing (Scale without a trigger).
    tr.composite.transform = kept;
    tr.set_progress(c.t);
    EXPECT_NEAR(tr.composite.opacity, c.opacity, kEps);
    const Affine2& m = tr.composite.transform;
    EXPECT_NEAR(m.a, c.transform.a, kEps);
    EXPECT_NEAR(m.b, c.transform.b, kEps);
    EXPECT_NEAR(m.c, c.transform.c, kEps);
    EXPECT_NEAR(m.d, c.transform.d, kEps);
    // Translations get a wider tolerance: near 200 adjacent floats are already about 1.5e-5 apart,
    // more than `kEps`.
    EXPECT_NEAR(m.tx, c.transform.tx, 1e-3f);
    EXPECT_NEAR(m.ty, c.transform.ty, 1e-3f);
  }
}

TEST(SnapshotTransition, ControllersAndConstruction) {
  kgui::testing::FakeAppEventSink sink;
  UiNode node = UiNode::create();
  // A start time other than 0 shows that progress is counted from the start and not from the
  // clock's zero.
  AnimationController open = SnapshotTransition::opening(1'000, node);
  EXPECT_EQ(open.duration, 250'000u);
  EXPECT_TRUE(open.running());
  EXPECT_FALSE(open.st & AnimationStatus::REVERSE);
  EXPECT_EQ(open.last_t, 0);
  // Half of the 250,000 has passed, so p = 0.5 and the eased value is 1 - 0.125 = 0.875.
  open.tick(1'000 + 125'000, node);
  EXPECT_NEAR(open.value(), 0.875f, kEps) << "1 - (1 - p)^3";
  AnimationController close = SnapshotTransition::closing(1'000, node);
  EXPECT_EQ(close.duration, 166'666u);
  EXPECT_TRUE(close.st & AnimationStatus::REVERSE);
  // A closing run begins at the far end, so a hide starts from the fully shown snapshot.
  EXPECT_EQ(close.last_t, 1);
  EXPECT_TRUE(node.interest() & UiNodeInterest::ANIMATION_FRAMES);

  // Clears whatever the node's creation and the two controllers may have set, so the update
  // request seen below can only come from the constructor.
  node.cell().status.store(0);
  SnapshotTransition tr(node, std::move(open), std::nullopt, {SnapshotAnimation::Fade});
  EXPECT_TRUE(node.status() & UiNodeStatus::UPDATE_REQUEST) << "a new transition asks for an update";
  EXPECT_EQ(tr.snap_size, (Size{0, 0}));
  EXPECT_TRUE(tr.composite.always_composit);
  UiContextMeta meta;
  // The rectangle lies away from the origin, so the size 60 x 40 differs from its right and bottom
  // edges, and the centre is ((10 + 70) / 2, (20 + 60) / 2).
  tr.prepare_render(Rect{10, 20, 70, 60}, meta);
  EXPECT_EQ(tr.snap_size, (Size{60, 40}));
  EXPECT_EQ(tr.composite.center, (Vec2{40, 40}));
}

}  // namespace
}  // namespace kgui
