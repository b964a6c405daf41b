/*
 * Tests the event handler by passing it single events and checking what the closures received,
 * what completions report and what the timer holds. Windows are bare states with a root identity,
 * enough for the lookups. The timer is process-wide, so tests that use it set the fields they
 * depend on first.
 */
#include "kgui/app/handle_app_event.h"

#include <gtest/gtest.h>

#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/timer/ui_timer.h"

namespace kgui {
namespace {

class HandleAppEvent : public ::testing::Test {
 protected:
  testing::FakeAppEventSink sink;
  kshell::ActiveEventLoop loop;
  AppShared app{"en-US", nullptr, nullptr};

  // Handles the event synchronously, so its effects can be checked as soon as this returns.
  void handle(AppEvent e) { handle_app_event(app, loop, std::move(e)); }

  // A window whose view's root node has identity `root` (no native window, no real view needed here).
  std::shared_ptr<WindowState> add_window(WindowId id, NodeIdentity root) {
    auto w = std::make_shared<WindowState>(id);
    // The guard is a temporary, released at the end of the statement, before the application lock
    // is taken on the next line.
    w->lock.lock()->root = root;
    app.state.lock()->windows.emplace(id, w);
    return w;
  }
};

TEST_F(HandleAppEvent, ExitEndsTheRunAfterThisPass) {
  EXPECT_FALSE(loop.exiting());
  handle(ev::Exit{});
  EXPECT_TRUE(loop.exiting());
}

TEST_F(HandleAppEvent, RunOnAppGetsTheLoopAndTheApplication) {
  AppShared* seen = nullptr;
  handle(ev::RunOnApp{[&](kshell::ActiveEventLoop& l, AppShared& a) {
    seen = &a;
    l.exit();
  }});
  EXPECT_EQ(seen, &app);
  EXPECT_TRUE(loop.exiting());
}

TEST_F(HandleAppEvent, RunOnWindowFindsTheWindowByRootAndHoldsNoLock) {
  auto w = add_window(7, 0x1000);
  // A second window with another root shows that the search goes by identity rather than taking
  // whichever window is there.
  add_window(8, 0x2000);
  std::shared_ptr<WindowState> got;
  handle(ev::RunOnWindow{0x1000, [&](AppShared& a, std::shared_ptr<WindowState> ws) {
                           // No lock is held: the closure may take them.
                           EXPECT_EQ(a.window_count(), 2u);
                           ws->lock.lock()->pending_activity = 1;
                           got = std::move(ws);
                         }});
  EXPECT_EQ(got, w);
}

TEST_F(HandleAppEvent, ClosuresForMissingWindowsAreCalledWithNothing) {
  add_window(7, 0x1000);
  add_window(8, 0);  // no view yet
  int nothing = 0;
  handle(ev::RunOnWindow{0x3000, [&](AppShared&, std::shared_ptr<WindowState> ws) { nothing += !ws; }});
  // Root 0 equals the identity of window 8, yet the lookup must still find nothing.
  handle(ev::RunOnWindow{0, [&](AppShared&, std::shared_ptr<WindowState> ws) { nothing += !ws; }});
  handle(ev::RunOnContext{0x3000, [&](UiContextMeta* m) { nothing += !m; }});
  handle(ev::RunOnWidget{nullptr, [&](const WidgetCallArgs* w) { nothing += !w; }});
  // One null argument from each of the four closures; one that was not called, or was given an
  // object, would lower the count.
  EXPECT_EQ(nothing, 4);
}

TEST_F(HandleAppEvent, LayerRequestsForMissingWindowsCompleteWithZero) {
  // Kept outside the slot, so the completion can still be read after the event and its slot are
  // gone.
  auto done = std::make_shared<LayerCompletion>(2);
  handle(ev::PushLayer{0x3000, std::make_shared<LayerSlot>(nullptr, done)});
  EXPECT_EQ(done->state(), 0);
  auto top = std::make_shared<LayerCompletion>(4);
  handle(ev::PushTopItem{0x3000, std::make_shared<LayerSlot>(nullptr, top)});
  EXPECT_EQ(top->state(), 0);
}

TEST(StatusPassDue, Table) {
  struct Row {
    uint64_t now, last, due;
  };
  // The first two rows sit on either side of the 8,000 µs limit: 100,000 - 92,001 = 7,999 waits
  // 8,000, while 100,000 - 92,000 = 8,000 waits 1,000.
  const Row rows[] = {
      {100'000, 92'001, 108'000},  // the last pass began 7,999 µs ago
      {100'000, 92'000, 101'000},  // 8,000 µs ago
      {100'000, 0, 101'000},
      {100'000, 200'000, 108'000},  // a pass stamped after `now` counts as just begun
  };
  for (Row r : rows) EXPECT_EQ(status_pass_due(r.now, r.last), r.due) << r.last;
}

// Tags 12, 13 and 18 work on the process-wide timer; its thread is not running in this test program.
TEST_F(HandleAppEvent, StatusPassRequestsCoalescePerWindow) {
  UiTimer& timer = UiTimer::global();
  timer.lock()->update_timers.clear();
  handle(ev::RequestStatusPass{0x1000});
  handle(ev::RequestStatusPass{0x1000});
  handle(ev::RequestStatusPass{0x2000});
  auto g = timer.lock();
  // Three requests for two roots leave two entries, as the repeated one replaced its predecessor.
  ASSERT_EQ(g->update_timers.size(), 2u);
  auto& e = g->update_timers.at({0, 0x1000});
  EXPECT_EQ(e.event.get<ev::StatusPass>()->root, 0x1000u);
  // Holds only if g.now() still gives the value the handler read.
  EXPECT_EQ(e.due, status_pass_due(g.now(), g->last_status_pass_at));
  g->update_timers.clear();
}

TEST_F(HandleAppEvent, StatusPassStampsItsStartAndTicksAreAcknowledged) {
  UiTimer& timer = UiTimer::global();
  timer.lock()->last_status_pass_at = 0;
  handle(ev::StatusPass{0x1000});
  {
    // Scoped, because handling the tick below takes the timer lock itself.
    auto g = timer.lock();
    EXPECT_EQ(g->last_status_pass_at, g.now());
    // Set by hand, so that the later false can only come from handling the tick.
    g->tick_outstanding = true;
  }
  handle(ev::AnimationTick{1});
  EXPECT_FALSE(timer.lock()->tick_outstanding);
}

}  // namespace
}  // namespace kgui
