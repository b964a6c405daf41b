#include "kgui/app/frame_pipeline.h"

#include <gtest/gtest.h>

#include "kgui/app/app_event_arms.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/panel.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_view/view_root.h"

namespace kgui::frame_pipeline_test {
namespace {

using testing::ManualUiClock;
using testing::OffscreenWindow;
using testing::Panel;
using testing::TreeRoot;

constexpr uint64_t kInterval = 14'582;  // a 60 Hz display
constexpr uint64_t kStart = 50'000'000;

// A window on the manual UI clock whose one layer is a panel; frames go to an offscreen texture on lavapipe.
struct PacedWindow {
  PacedWindow() {
    win.tree.view_root()->layers[0].widget = panel;
    auto w = window();
    w->frame_interval_us = kInterval;
    w->last_frame_start = kStart;
    w.unlock();
    win.tree.status_pass();  // links the panel; the window is idle
  }

  NodeIdentity root() const { return win.tree.view->root_id; }
  AppShared& app() { return *win.tree.app; }
  klib::TinyLock<WindowState::Data>::Guard window() { return win.tree.window->lock.lock(); }
  // The due time of the window's frame timer of `kind`, or nothing.
  std::optional<uint64_t> timer(uint64_t kind) {
    auto g = UiTimer::global().lock();
    auto it = g->frame_timers.find(FrameTimerKey{kind, root(), nullptr});
    if (it == g->frame_timers.end()) return std::nullopt;
    return it->second.due;
  }
  void clear_timers() { UiTimer::global().lock()->frame_timers.clear(); }
  // Starts a frame "now": the window presented one interval and more ago.
  void allow_frame() { window()->last_frame_start = clock.now() - 3 * kInterval; }

  ManualUiClock clock{kStart};
  OffscreenWindow win{64, 32, kgpu::TextureFormat::Rgba8Unorm, 1, TreeRoot::ViewRoot};
  std::shared_ptr<Panel> panel = std::make_shared<Panel>(Rect{0, 0, 64, 32}, Color{0, 0, 255, 255});
};

TEST(FramePacing, ARedrawTooSoonReArmsAndOneLaterIsHeldByADelayedFrame) {
  PacedWindow p;
  p.clock.set(kStart + 500);
  redraw_window(p.app(), p.root());
  EXPECT_EQ(p.panel->prepared, 0);
  EXPECT_EQ(p.timer(0), kStart + 500 + 10'000);  // the redraw itself just ran: the slow rate
  p.clear_timers();

  p.clock.set(kStart + 9'800);
  redraw_window(p.app(), p.root());
  EXPECT_EQ(p.panel->prepared, 1);
  EXPECT_EQ(p.win.acquired, 0);
  EXPECT_EQ(p.timer(2), kStart + 9'800 + 4'782);

  p.clock.set(kStart + 9'800 + 4'782);
  render_frame_now(p.app(), p.root());
  EXPECT_EQ(p.win.presented, 1);
  EXPECT_EQ(p.panel->rendered, 1);  // the recording of the redraw, not a new one
  EXPECT_EQ(p.window()->last_frame_start, kStart + 9'800 + 4'782);
  EXPECT_EQ(p.win.pixel(10, 10), (kgpu::testing::Rgba{0, 0, 255, 255}));
}

TEST(FramePacing, AnOccludedWindowRunsStatusPassesOnlyAndItsBitsReachTheBookkeeping) {
  PacedWindow p;
  p.allow_frame();
  p.window()->occluded = true;
  p.panel->node.mark_dirty(false);
  redraw_window(p.app(), p.root());
  EXPECT_EQ(p.panel->prepared, 0);
  EXPECT_EQ(p.win.acquired, 0);
  EXPECT_FALSE(p.panel->node.cell().any_status() & (UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED));
  EXPECT_EQ(p.window()->last_frame_at, p.clock.now());  // stamped for the DIRTY / TREE_CHANGED it handled
}

TEST(FramePacing, AWidgetDirtyInEveryPlaceRunsTheLoopToTheCycleLimit) {
  PacedWindow p;
  p.allow_frame();
  p.panel->dirty_in_place = true;
  ::testing::internal::CaptureStdout();
  redraw_window(p.app(), p.root());
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("pre_render cycle exceed limit, changed: false true, update: false"), std::string::npos) << log;
  EXPECT_GT(p.panel->placed, 9);
  EXPECT_EQ(p.win.presented, 1);  // presented with what was recorded
}

TEST(FramePacing, RenderOnlyFrames) {
  PacedWindow p;
  p.allow_frame();
  redraw_window(p.app(), p.root());
  ASSERT_EQ(p.win.presented, 1);
  p.clear_timers();

  // Too soon after the last start: the render timer is armed again.
  p.clock.advance(1'000);
  render_only_frame(p.app(), p.root());
  EXPECT_EQ(p.timer(1), p.clock.now() + 6'000);
  p.clear_timers();

  // Later: recorded again without layout, and presented.
  p.clock.advance(2 * kInterval);
  render_only_frame(p.app(), p.root());
  EXPECT_EQ(p.panel->rendered, 2);
  EXPECT_EQ(p.panel->laid_out, 1);
  EXPECT_EQ(p.win.presented, 2);

  // With a full frame pending it becomes a redraw.
  p.clock.advance(2 * kInterval);
  p.window()->frame_pending = true;
  render_only_frame(p.app(), p.root());
  EXPECT_TRUE(p.timer(0).has_value());
  EXPECT_EQ(p.panel->rendered, 2);
}

TEST(FramePacing, AnImmediateFrameOnADirtyRootPresentsTheOldRecordingOnceTwoIntervalsPassed) {
  PacedWindow p;
  p.allow_frame();
  redraw_window(p.app(), p.root());
  ASSERT_EQ(p.win.presented, 1);
  p.clear_timers();
  p.panel->node.mark_dirty(false);

  p.clock.advance(kInterval);  // dirty and recent: a redraw instead
  render_frame_now(p.app(), p.root());
  EXPECT_TRUE(p.timer(0).has_value());
  EXPECT_EQ(p.win.presented, 1);
  p.clear_timers();

  p.clock.set(p.window()->last_frame_start + 2 * kInterval);
  render_frame_now(p.app(), p.root());
  EXPECT_EQ(p.win.presented, 2);
  EXPECT_EQ(p.panel->rendered, 1);
  EXPECT_EQ(p.panel->laid_out, 1);
}

TEST(FramePacing, FailedPresentationsAreRetriedThreeTimesThenNotUntilAFrameSucceeds) {
  PacedWindow p;
  p.allow_frame();
  redraw_window(p.app(), p.root());
  ASSERT_EQ(p.win.presented, 1);
  p.win.fail_next_acquire = kgpu::Error{kgpu::ErrorKind::SurfaceTimeout, "probe"};
  p.win.fail_every_acquire = true;
  for (uint64_t attempt = 1; attempt <= 4; ++attempt) {
    p.clear_timers();
    p.allow_frame();
    render_frame_now(p.app(), p.root());
    EXPECT_EQ(p.window()->frame_retries->load(), std::min<uint64_t>(attempt, 3));
    if (attempt <= 3) {
      EXPECT_EQ(p.timer(3), p.clock.now() + attempt * kInterval) << attempt;
    } else {
      EXPECT_FALSE(p.timer(3).has_value());
    }
    // One rule: the target's own retry is not asked besides, and no delayed frame comes sooner.
    EXPECT_EQ(p.win.retries->load(), 0);
    EXPECT_FALSE(p.timer(2).has_value());
  }
  p.win.fail_every_acquire = false;
  p.win.fail_next_acquire.reset();
  p.allow_frame();
  render_frame_now(p.app(), p.root());
  EXPECT_EQ(p.win.presented, 2);
  EXPECT_EQ(p.window()->frame_retries->load(), 0u);
}

TEST(FrameTimers, RedrawsCollapseIntoTheFirstDueTimeAndCancelARenderOnlyFrame) {
  ManualUiClock clock(kStart);
  constexpr NodeIdentity kRoot = 0x5000;
  auto due = [](uint64_t kind) -> std::optional<uint64_t> {
    auto g = UiTimer::global().lock();
    auto it = g->frame_timers.find(FrameTimerKey{kind, kRoot, nullptr});
    if (it == g->frame_timers.end()) return std::nullopt;
    return it->second.due;
  };
  schedule_render_timer(kRoot);
  clock.advance(100);
  schedule_render_timer(kRoot);
  EXPECT_EQ(due(1), kStart + 6'000);

  UiTimer::global().lock()->last_redraw_at = kStart - 20'000;
  schedule_redraw_timer(kRoot);
  EXPECT_EQ(due(0), kStart + 100 + 1'000);
  EXPECT_FALSE(due(1).has_value());

  schedule_render_timer(kRoot);
  clock.advance(500);
  schedule_redraw_timer(kRoot);
  EXPECT_EQ(due(0), kStart + 100 + 1'000);
  EXPECT_TRUE(due(1).has_value());  // a collapsed redraw cancels nothing
}

TEST(FrameTimers, EventsReachTheirRoutines) {
  PacedWindow p;
  p.allow_frame();
  p.panel->node.mark_dirty(false);
  p.win.tree.sink.deliver(p.app());
  p.clock.advance(10'000);
  p.clock.timer_pass();  // the status pass
  p.win.tree.sink.deliver(p.app());
  p.clock.advance(10'000);
  p.clock.timer_pass();  // the redraw it asked for
  p.win.tree.sink.deliver(p.app());
  EXPECT_EQ(p.win.presented, 1);
  EXPECT_EQ(p.panel->rendered, 1);
}

TEST(ViewFrames, TheMainLayerADialogAndAToastReachThePixels) {
  PacedWindow p;
  p.allow_frame();
  auto dialog = std::make_shared<Panel>(Rect{0, 0, 24, 16}, Color{0, 255, 0, 255});
  auto toast = std::make_shared<Panel>(Rect{0, 0, 10, 4}, Color{255, 0, 0, 255});
  auto dialog_done = std::make_shared<LayerCompletion>(2);
  auto toast_done = std::make_shared<LayerCompletion>(4);
  run_arm(p.app(), ev::PushLayer{p.root(), std::make_shared<LayerSlot>(dialog, dialog_done)});
  run_arm(p.app(), ev::PushTopItem{p.root(), std::make_shared<LayerSlot>(toast, toast_done)});
  ASSERT_EQ(dialog_done->state(), 1);
  ASSERT_EQ(toast_done->state(), 1);
  redraw_window(p.app(), p.root());
  ASSERT_EQ(p.win.presented, 1);
  p.win.write_png(::testing::TempDir() + "view_root_frame.png");
  using kgpu::testing::Rgba;
  EXPECT_EQ(p.win.pixel(50, 5), (Rgba{0, 0, 255, 255}));  // main layer
  EXPECT_EQ(p.win.pixel(5, 5), (Rgba{0, 255, 0, 255}));   // dialog over it
  // The toast: centred, its top at 0.29289323 x 32 - 2 + 10.
  EXPECT_NEAR(toast->laid.top, 17.37f, 0.01f);
  EXPECT_EQ(p.win.pixel(32, 19), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(p.win.pixel(32, 23), (Rgba{0, 0, 255, 255}));
}

// A window of a main panel, a dialog and a toast, framed by redraws one pacing interval apart.
struct LayeredWindow : PacedWindow {
  LayeredWindow() {
    panel->node.add_interest(UiNodeInterest::POINTER);
    run_arm(app(), ev::PushLayer{root(), std::make_shared<LayerSlot>(dialog, std::make_shared<LayerCompletion>(2))});
    run_arm(app(), ev::PushTopItem{root(), std::make_shared<LayerSlot>(toast, std::make_shared<LayerCompletion>(4))});
  }
  void frame() {
    const int before = win.presented;
    allow_frame();
    redraw_window(app(), root());
    ASSERT_EQ(win.presented, before + 1);
    // The frame's work done, as a display's pace would have it, so frames never pile up on the GPU.
    kgpu::testing::must(win.device.poll(kgpu::PollMode::Wait));
  }
  ViewRoot& view() { return *win.tree.view_root(); }
  UiContext& ctx() { return win.tree.ctx(); }

  std::shared_ptr<Panel> dialog = std::make_shared<Panel>(Rect{0, 0, 24, 16}, Color{0, 255, 0, 255});
  std::shared_ptr<Panel> toast = std::make_shared<Panel>(Rect{0, 0, 10, 4}, Color{255, 0, 0, 255});
};

TEST(ViewFrames, StableBottomLayersComeFromTheSnapshotPixelForPixelUntilOneChanges) {
  LayeredWindow p;
  p.frame();
  const std::vector<uint8_t> fresh = p.win.read_back().bytes;
  // Three stable frames, then the frame that records the snapshot, then the one that draws it.
  for (int i = 0; i < 5 && !p.view().snapshot_used; ++i) p.frame();
  ASSERT_TRUE(p.view().snapshot_used);
  ASSERT_TRUE(p.view().snapshot_frozen);
  const int rendered = p.panel->rendered;
  const int placed = p.panel->placed;
  p.frame();
  EXPECT_TRUE(p.view().snapshot_used);
  EXPECT_EQ(p.panel->rendered, rendered);
  EXPECT_EQ(p.panel->placed, placed);
  // The covered layer records the snapshot's one textured draw and nothing of its own.
  const RenderLayer& bottom = p.ctx().layer(0);
  ASSERT_EQ(bottom.order.size(), 1u);
  ASSERT_EQ(bottom.rows[0].ops.size(), 1u);
  EXPECT_EQ(bottom.rows[0].ops[0].kind, RenderOpKind::OpacityTexture);
  p.win.save_test_frame();
  EXPECT_TRUE(p.win.read_back().bytes == fresh) << "the frame from the snapshot differs from the one drawn fresh";
  using kgpu::testing::Rgba;
  EXPECT_EQ(p.win.pixel(50, 5), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(p.win.pixel(5, 5), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(p.win.pixel(32, 19), (Rgba{255, 0, 0, 255}));

  // A change in the bottom layer drops the snapshot at the next prepare, and the change is drawn.
  p.panel->color = Color{255, 255, 0, 255};
  p.panel->node.mark_dirty(false);
  p.frame();
  EXPECT_EQ(p.view().snapshot, nullptr);
  EXPECT_FALSE(p.view().snapshot_frozen);
  EXPECT_EQ(p.win.pixel(50, 5), (Rgba{255, 255, 0, 255}));
  EXPECT_EQ(p.win.pixel(5, 5), (Rgba{0, 255, 0, 255}));
}

TEST(ViewFrames, ACoveredLayerKeepsItsHitRectanglesAndPlacementStamp) {
  LayeredWindow p;
  for (int i = 0; i < 6 && !p.view().snapshot_frozen; ++i) p.frame();
  ASSERT_TRUE(p.view().snapshot_frozen);
  const uint16_t covered_stamp = p.ctx().layer(0).place_stamp;
  for (int i = 0; i < 3; ++i) {
    p.frame();
    ASSERT_TRUE(p.view().snapshot_frozen);
    // The dialog's layer takes the pointer first (the view root's rectangle); a search that goes on past it
    // reaches the main layer, which is not placed under the snapshot: what it registered the last time stays.
    EXPECT_EQ(p.ctx().hit_test(50, 5, UiNodeInterest::POINTER), p.view().node) << i;
    EXPECT_EQ(p.ctx().hit_test(50, 5, UiNodeInterest::POINTER, p.view().node.id()), p.panel->node) << i;
    EXPECT_EQ(p.ctx().layer(0).place_stamp, covered_stamp);
    EXPECT_EQ(p.ctx().layer(1).place_stamp, p.ctx().meta.place_counter);
    EXPECT_EQ(p.ctx().top_layer.place_stamp, p.ctx().meta.place_counter);
  }
  EXPECT_NE(covered_stamp, p.ctx().meta.place_counter);
}

}  // namespace
}  // namespace kgui::frame_pipeline_test
