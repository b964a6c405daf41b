// The window's queued pointer input through a harness window: the retry rule, wheel amounts, drag recognition,
// the mouse gestures on the test clock, captures and the hover path.

#include "kgui/app/pointer_dispatch.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "kgui/app/app_event_arms.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/testing/window_events.h"
#include "kgui/ui/ui_widgets/bar_widgets/slider.h"
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"

namespace kgui::pointer_dispatch_test {
namespace {

using testing::CallLog;
using testing::inject;
using testing::ManualUiClock;
using testing::set_native;
using testing::TestTree;
using testing::TestWidget;
namespace wev = kshell::wev;

constexpr uint64_t kStart = 10'000'000;

std::string gesture_name(const RecognizedGesture& g) {
  static constexpr const char* kNames[] = {"MouseButton", "RawTap",    "RawDragStart", "RawDrag", "RawDragEnd",
                                           "Tap",         "SingleTap", "DoubleTap",    "LongTap", "LongTapEnd"};
  if (const auto* b = std::get_if<gesture::MouseButton>(&g.ty)) {
    return (b->state == 0 ? "press" : "release") + std::to_string(b->button_kind);
  }
  if (const auto* t = std::get_if<gesture::RawTap>(&g.ty)) return "RawTap" + std::to_string(t->tap_idx);
  return kNames[g.ty.index()];
}

// A harness window whose gestures are read from what it posts; press timeouts run through their arm.
struct PointerWindow {
  TestTree tree{800, 600, 1};
  ManualUiClock clock{kStart};
  std::vector<RecognizedGesture> seen;

  void move(float x, float y) { inject(tree, wev::CursorMoved{x, y}); }
  void button(bool pressed, uint8_t sdl_button = SDL_BUTTON_LEFT) {
    inject(tree, wev::MouseInput{.pressed = pressed, .button = sdl_button});
  }
  void click(uint64_t held_us = 50'000) {
    button(true);
    clock.advance(held_us);
    button(false);
  }
  // The gestures posted since the last call, after letting the timer post what is due.
  std::vector<std::string> gestures() {
    clock.timer_pass();
    std::vector<std::string> out;
    for (bool more = true; more;) {
      more = false;
      for (testing::CapturedEvent& c : tree.sink.take()) {
        if (auto* g = c.event.get<ev::WindowGesture>()) {
          out.push_back(gesture_name(g->gesture));
          seen.push_back(g->gesture);
        } else if (auto* t = c.event.get<ev::PressTimeout>()) {
          run_arm(*tree.app, std::move(*t));
          more = true;
        }
      }
    }
    return out;
  }
};

using Names = std::vector<std::string>;

TEST(MouseGestures, ClicksCountUpWithinTheRunAndSingleTapFollows) {
  PointerWindow w;
  w.move(10, 10);
  w.click();
  EXPECT_EQ(w.gestures(), (Names{"press0", "release0", "RawTap0", "Tap"}));
  w.clock.advance(299'999);
  EXPECT_EQ(w.gestures(), Names{});
  w.clock.advance(1);
  EXPECT_EQ(w.gestures(), Names{"SingleTap"});

  // A double click: the second press cancels the confirmation; a third click only counts.
  w.clock.advance(1'000'000);
  w.click();
  w.clock.advance(100'000);
  w.move(14, 13);  // 5 units away
  w.click();
  w.clock.advance(100'000);
  w.click();
  w.clock.advance(400'000);
  EXPECT_EQ(w.gestures(), (Names{"press0", "release0", "RawTap0", "Tap", "press0", "release0", "RawTap1", "DoubleTap",
                                 "press0", "release0", "RawTap2"}));

  // 9 units from where the run last continued: a new run.
  w.clock.advance(1'000'000);
  w.click();
  w.clock.advance(100'000);
  w.move(23, 13);
  w.click();
  EXPECT_EQ(w.gestures(), (Names{"press0", "release0", "RawTap0", "Tap", "press0", "release0", "RawTap0", "Tap"}));
}

// A press continues the run until 500 ms after the last tap's release, when a new run starts.
TEST(MouseGestures, TheTapRunEndsFiveHundredMillisecondsAfterTheLastTap) {
  const struct {
    uint64_t gap_us;
    Names second;
  } cases[] = {{499'999, {"press0", "release0", "RawTap1", "DoubleTap"}},
               {500'000, {"press0", "release0", "RawTap0", "Tap"}}};
  for (const auto& c : cases) {
    PointerWindow w;
    w.move(10, 10);
    w.click();
    w.clock.advance(c.gap_us);
    EXPECT_EQ(w.gestures(), (Names{"press0", "release0", "RawTap0", "Tap", "SingleTap"}));
    w.click();
    EXPECT_EQ(w.gestures(), c.second) << c.gap_us;
  }
}

TEST(MouseGestures, TapsCarryTheMidpointAtThePressPosition) {
  PointerWindow w;
  w.move(10, 10);
  w.button(true);
  w.move(14, 10);
  w.button(false);
  w.gestures();
  const RecognizedGesture& tap = w.seen.back();
  ASSERT_TRUE(std::holds_alternative<gesture::Tap>(tap.ty));
  EXPECT_EQ(std::get<gesture::Tap>(tap.ty).pos, (PointF{12, 10}));
  EXPECT_EQ(tap.position, (PointF{10, 10}));
}

// The press map is a set of keys that name a gesture by kind, device type and position; the device id takes no
// part. An equal key scheduled twice is one entry, so its two timeouts take effect once.
TEST(MouseGestures, PressKeysIgnoreTheDeviceIdAndAreKeptOnce) {
  PointerWindow w;
  PointerPressMap& presses = window_input(*w.tree.window).presses;
  const RecognizedGesture from_one{gesture::LongTap{{5, 5}}, 1, 0, {5, 5}};
  const RecognizedGesture from_two{gesture::LongTap{{5, 5}}, 2, 0, {5, 5}};
  presses.schedule(w.tree.window->window_id, 300, {1, from_one});
  presses.schedule(w.tree.window->window_id, 300, {1, from_one});
  EXPECT_FALSE(presses.remove(0, from_two)) << "another source";
  EXPECT_FALSE(presses.remove(1, RecognizedGesture{gesture::LongTap{{5, 5}}, 1, 2, {5, 5}})) << "another device type";
  EXPECT_TRUE(presses.remove(1, from_two));
  EXPECT_FALSE(presses.remove(1, from_one)) << "scheduled twice, kept once";
  EXPECT_TRUE(presses.empty());
}

TEST(MouseGestures, LongPressesAndOtherButtons) {
  PointerWindow w;
  w.move(10, 10);
  w.button(true);
  w.clock.advance(300'000);
  EXPECT_EQ(w.gestures(), (Names{"press0", "LongTap"}));
  w.clock.advance(100'000);
  w.button(false);
  EXPECT_EQ(w.gestures(), (Names{"release0", "LongTapEnd"}));

  // A second button while the primary is down, or in between: no tap.
  w.clock.advance(1'000'000);
  w.button(true);
  w.button(true, SDL_BUTTON_RIGHT);
  w.button(false, SDL_BUTTON_RIGHT);
  w.button(false);
  w.clock.advance(1'000'000);
  w.button(true, SDL_BUTTON_X2);
  w.button(true);
  w.button(false);
  w.button(false, SDL_BUTTON_X2);
  EXPECT_EQ(w.gestures(),
            (Names{"press0", "press1", "release1", "release0", "press4", "press0", "release0", "release4"}));

  // A release never pressed is logged and makes nothing.
  ::testing::internal::CaptureStdout();
  w.button(false, 9);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Unexpected mouse release ev that has not press ev inserted"), std::string::npos) << log;
  EXPECT_EQ(w.gestures(), Names{});
}

// A press is long when the pointer stayed within the tap distance for 300 ms by the times the moves were made,
// however late the main thread reads them. Two moves 60 ms apart leave the tap distance at the first; the drag
// starts with the second (whose previous position lies beyond). Late, the moves are read 400 ms after they were
// made: the timeout comes first while the first move (or both) still waits in SDL's queue, the timer having
// posted it before the loop read the window system's input; when only the first waits, the timeout that the
// first one posted again comes between the two moves.
TEST(MouseGestures, ALongPressIsJudgedByWhenTheMovesWereMade) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  const Names drag{"press0", "RawDragStart", "RawDrag", "release0", "RawDragEnd"};
  const Names long_press{"press0", "LongTap", "release0", "LongTapEnd"};
  enum class Read { AtOnce, LateOneWaiting, LateBothWaiting };
  struct Case {
    const char* name;
    uint64_t moved_at_us;  // the first move, after the press
    Read read;
    const Names& want;
  };
  const Case cases[] = {
      {"moved at 150 ms, read at once", 150'000, Read::AtOnce, drag},
      {"moved at 150 ms, read 400 ms late, one move waiting", 150'000, Read::LateOneWaiting, drag},
      {"moved at 150 ms, read 400 ms late, both moves waiting", 150'000, Read::LateBothWaiting, drag},
      {"held still for 350 ms, read at once", 350'000, Read::AtOnce, long_press},
      {"held still for 350 ms, read 400 ms late, one move waiting", 350'000, Read::LateOneWaiting, long_press},
      {"held still for 350 ms, read 400 ms late, both moves waiting", 350'000, Read::LateBothWaiting, long_press},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerWindow w;
    w.move(10, 10);
    w.button(true);
    Names seen = w.gestures();
    auto take = [&] {
      for (std::string& g : w.gestures()) seen.push_back(std::move(g));
    };
    WindowInput& input = window_input(*w.tree.window);
    const auto move = [&](int i) {
      dispatch_to_window(*w.tree.window, input, wev_item::CursorMoved{{30.0f + 10 * i, 10}},
                         kStart + c.moved_at_us + 60'000 * i);
    };
    // Moves the window system holds that the loop has not read yet.
    const auto unread = [](int count) {
      for (int i = 0; i < count; ++i) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
      }
    };
    const auto read = [] {
      SDL_Event e{};
      ASSERT_EQ(SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION), 1);
    };
    if (c.read == Read::AtOnce) {
      w.clock.set(kStart + std::min<uint64_t>(c.moved_at_us, 300'000));
      take();
      for (int i = 0; i < 2; ++i) {
        w.clock.set(kStart + c.moved_at_us + 60'000 * i);
        move(i);
      }
    } else {
      w.clock.set(kStart + c.moved_at_us + 400'000);
      const int waiting = c.read == Read::LateOneWaiting ? 1 : 2;
      unread(waiting);
      take();
      for (int i = 0; i < 2; ++i) {
        if (i < waiting) read();
        move(i);
        if (i == 0 && waiting == 1) take();
      }
    }
    take();
    w.clock.advance(200'000);
    w.button(false);
    take();
    EXPECT_EQ(seen, c.want);
  }
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST(PointerDispatch, DragsStartBeyondTheTapDistanceAndComeInBatches) {
  PointerWindow w;
  w.move(0, 0);
  w.button(true);
  w.move(8, 0);
  w.move(8, 0);  // the previous position is 8 units away: not more
  EXPECT_EQ(w.gestures(), Names{"press0"});
  w.move(8.1f, 0);
  w.move(9, 0);  // the previous position lies 8.1 units away
  EXPECT_EQ(w.gestures(), Names{"RawDragStart"});
  EXPECT_EQ(std::get<gesture::RawDragStart>(w.seen.back().ty).samples.size(), 5u);
  w.clock.advance(6'000);
  w.move(12, 0);
  w.move(13, 0);
  w.button(false);
  // Every late move posts what gathered since the last batch; the release finds none left.
  EXPECT_EQ(w.gestures(), (Names{"RawDrag", "RawDrag", "release0", "RawDragEnd"}));
  EXPECT_EQ(std::get<gesture::RawDrag>(w.seen[2].ty).samples.size(), 6u);
  // The end is posted at the press, like every drag gesture, and carries where the pointer was released.
  EXPECT_EQ(std::get<gesture::RawDragEnd>(w.seen.back().ty).pos, (PointF{13, 0}));
  EXPECT_EQ(w.seen.back().position, (PointF{0, 0}));
  // No long press comes from a press that became a drag.
  w.clock.advance(1'000'000);
  EXPECT_EQ(w.gestures(), Names{});
}

TEST(PointerDispatch, AnEventWithoutViewIsTriedThirtyThreeTimes) {
  PointerWindow w;
  std::shared_ptr<UiView> view = std::exchange(w.tree.window->lock.lock()->view, nullptr);
  inject(w.tree, wev::MouseWheel{0, 1});
  w.button(true);  // queued behind the wheel
  // Every failed attempt but the last asks for another through the UI timer.
  int retries = 0;
  ::testing::internal::CaptureStdout();
  for (;;) {
    w.clock.timer_pass();
    const size_t n = w.tree.sink.count(app_event_tag<ev::ProcessWindowEvents>);
    if (n == 0) break;
    retries += static_cast<int>(n);
    EXPECT_EQ(w.tree.sink.count(app_event_tag<ev::WindowGesture>), 0u) << "the press overtook the wheel";
    w.tree.deliver();
  }
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(retries, 32);  // 33 attempts
  EXPECT_NE(log.find("Window event try count exceed limit: "), std::string::npos) << log;
  // The press behind it went on.
  EXPECT_EQ(w.gestures(), Names{"press0"});
  w.tree.window->lock.lock()->view = view;
}

// A window with one pane under the pointer that takes wheel events.
struct WheelPane {
  TestTree tree;
  ManualUiClock clock{kStart};
  TestWidget& pane;

  explicit WheelPane(float scale) : tree(800, 600, scale), pane(tree.root().add("pane")) {
    pane.rect = {0, 0, 100, 100};
    pane.node.add_interest(UiNodeInterest::POINTER);
    tree.status_pass();
    tree.frame();
  }
};

TEST(PointerDispatch, WheelAmountsInLogicalUnits) {
  struct Case {
    bool pixels;
    float delta;
    float scale;
    float expected;
  };
  for (Case c : {Case{false, 1, 2, 16}, Case{true, 10, 2, 5}, Case{false, -0.5f, 1, -16}}) {
    SCOPED_TRACE(c.expected);
    WheelPane w(c.scale);
    dispatch_to_window(*w.tree.app, w.tree.window->window_id, wev_item::MouseWheel{c.pixels, 0, c.delta});
    ASSERT_EQ(w.pane.events.size(), 1u);
    EXPECT_EQ(w.pane.events[0].item.get<WidgetEventKind::Scroll>()->y, c.expected);
  }
}

// SDL reports no end of a wheel run: one comes after a pause, with the speed of the run's last 100 ms.
TEST(PointerDispatch, WheelRunEndsAfterAPause) {
  WheelPane w(1);
  TestTree& tree = w.tree;
  ManualUiClock& clock = w.clock;
  TestWidget& pane = w.pane;
  const float step = 320 / tree.ctx().meta.scale;  // ten lines in logical units
  auto ends = [&] {
    clock.timer_pass();
    tree.deliver();
    std::vector<Offset> out;
    for (BoxedWidgetEvent& e : pane.events) {
      if (auto* v = e.item.get<WidgetEventKind::ScrollEnd>()) out.push_back(*v);
    }
    return out;
  };
  for (int i = 0; i < 4; ++i) {
    dispatch_to_window(*tree.app, tree.window->window_id, wev_item::MouseWheel{false, 0, 10});
    clock.advance(20'000);
  }
  // 20 ms after the last step: the run goes on.
  EXPECT_TRUE(ends().empty());
  clock.advance(kWheelPauseUs - 20'000 - 1);
  EXPECT_TRUE(ends().empty());
  clock.advance(1);
  std::vector<Offset> end = ends();
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].x, 0);
  EXPECT_NEAR(end[0].y, step * 3 / 0.060f, 1);  // three steps in the 60 ms between the first and the last
  // The run is over: no second end without new wheel steps.
  clock.advance(kWheelPauseUs);
  EXPECT_EQ(ends().size(), 1u);
}

// The kinds of the gestures a widget received, in order; forgets them.
std::vector<size_t> gesture_kinds(TestWidget& t) {
  std::vector<size_t> out;
  for (BoxedWidgetEvent& e : t.events) {
    if (auto* g = e.item.get<WidgetEventKind::Gesture>()) out.push_back(g->gesture->ty.index());
  }
  t.events.clear();
  return out;
}

// Three widgets side by side under a root that wants gestures and hover: a, b (with child c).
struct GestureWindow : PointerWindow {
  TestWidget& a = tree.root().add("a");
  TestWidget& b = tree.root().add("b");
  TestWidget& c = b.add("c");
  CallLog& log = *tree.root().log;

  GestureWindow() {
    a.rect = {0, 0, 100, 100};
    b.rect = {100, 0, 200, 100};
    c.rect = {100, 0, 150, 50};
    for (TestWidget* t : {&a, &b, &c}) t->node.add_interest(UiNodeInterest::GESTURES | UiNodeInterest::HOVER);
    tree.status_pass();
    tree.frame();
    log.clear();
  }
  // Runs the gestures posted so far through the window.
  void deliver() {
    clock.timer_pass();
    while (tree.deliver() != 0) clock.timer_pass();
  }
};

TEST(PointerDispatch, CapturesDecideWhereReleasesAndDragsGo) {
  // The press's widget keeps the release even when the pointer left it.
  GestureWindow w;
  w.move(10, 10);
  w.button(true);
  w.deliver();
  w.move(170, 70);
  w.button(false);
  w.deliver();
  // The press and the release; no tap, the pointer moved 160 units.
  EXPECT_EQ(gesture_kinds(w.a), (std::vector<size_t>{0, 0}));
  EXPECT_EQ(gesture_kinds(w.b), std::vector<size_t>{});

  // Code 3 on the press: the release is suppressed and makes no gesture at all.
  w.clock.advance(1'000'000);
  w.move(10, 10);
  w.a.answer = TestWidget::answer_code(WidgetEventCode::Activated);
  w.button(true);
  w.deliver();
  w.tree.sink.take();
  w.button(false);
  EXPECT_EQ(w.gestures(), Names{});

  // Capture on a drag start: the drag goes to the capturer wherever the pointer is; PassThrough on the way passes
  // the gesture to the widget below.
  w.clock.advance(1'000'000);
  w.a.answer = TestWidget::answer_code(WidgetEventCode::Proceed);
  w.move(120, 10);
  w.c.answer = [](TestWidget&, BoxedWidgetEvent e) {
    auto* g = e.item.get<WidgetEventKind::Gesture>();
    if (g && std::holds_alternative<gesture::RawDragStart>(g->gesture->ty))
      return WidgetEventControl::capture(UiNode());
    return WidgetEventControl::give_back(std::move(e));
  };
  w.button(true);
  w.move(140, 10);
  w.move(160, 10);
  w.clock.advance(10'000);
  w.move(190, 90);
  w.button(false);
  w.deliver();
  // Press, drag start, the batch of the late move, release, drag end; b below got none of them.
  EXPECT_EQ(gesture_kinds(w.c), (std::vector<size_t>{0, 2, 3, 0, 4}));
  EXPECT_EQ(gesture_kinds(w.b), std::vector<size_t>{});
}

TEST(PointerDispatch, AGestureAnsweredWithSixGoesBelow) {
  GestureWindow w;
  w.c.answer = TestWidget::answer_code(WidgetEventCode::PassThrough);
  w.move(120, 10);
  w.tree.sink.take();
  for (TestWidget* t : {&w.a, &w.b, &w.c}) t->events.clear();
  dispatch_to_window(*w.tree.app, w.tree.window->window_id,
                     wev_item::Gesture{RecognizedGesture{gesture::Tap{{120, 10}}, 0, 0, {120, 10}}});
  ASSERT_EQ(w.c.events.size(), 1u);
  ASSERT_EQ(w.b.events.size(), 1u);
  EXPECT_EQ(w.b.events[0].target, w.b.node.id());
  // Over nothing: dropped.
  dispatch_to_window(*w.tree.app, w.tree.window->window_id,
                     wev_item::Gesture{RecognizedGesture{gesture::Tap{{500, 500}}, 0, 0, {500, 500}}});
  EXPECT_EQ(w.a.events.size() + w.b.events.size() + w.c.events.size(), 2u);
}

TEST(PointerDispatch, HoverPathsSendLeaveAndEnterWhereTheyChanged) {
  GestureWindow w;
  auto hover_log = [&] {
    CallLog out;
    for (TestWidget* t : {&w.a, &w.b, &w.c}) {
      for (BoxedWidgetEvent& e : t->events) {
        if (auto* h = e.item.get<WidgetEventKind::HoverChange>())
          out.push_back(t->name + (*h ? "-" : "+") + std::to_string(e.time_us - kStart));
      }
      t->events.clear();
    }
    return out;
  };
  // b (the parent), then its child c: b stays in the path.
  w.move(170, 70);
  EXPECT_EQ(hover_log(), (CallLog{"b+0"}));
  w.move(120, 10);
  EXPECT_EQ(hover_log(), (CallLog{"c+0"}));
  // The same target again: nothing.
  w.move(121, 11);
  EXPECT_EQ(hover_log(), CallLog{});
  // Back from c to its parent b: c alone leaves, b stays; and into c again.
  w.move(170, 70);
  EXPECT_EQ(hover_log(), (CallLog{"c-0"}));
  w.move(120, 10);
  EXPECT_EQ(hover_log(), (CallLog{"c+0"}));
  // From c to a (a child of the root beside b): c leaves (bubbling to b), b leaves alone, a enters.
  w.move(10, 10);
  EXPECT_EQ(hover_log(), (CallLog{"a+0", "b-0", "b-0", "c-0"}));
  // To nothing: the cursor left.
  inject(w.tree, wev::CursorLeft{});
  EXPECT_EQ(hover_log(), (CallLog{"a-0"}));
}

// What a handler dispatches while its own item is handled waits behind that item, however far the queue grows
// meanwhile.
TEST(PointerDispatch, WhatAHandlerDispatchesIsHandledAfterItsOwnItem) {
  GestureWindow w;
  WindowInput& input = window_input(*w.tree.window);
  w.a.node.add_interest(UiNodeInterest::POINTER);
  w.tree.status_pass();
  std::string a_saw;
  w.a.answer = [&](TestWidget&, BoxedWidgetEvent ev) {
    if (ev.item.kind() == WidgetEventKind::PointerMove) a_saw += "m";
    if (auto* h = ev.item.get<WidgetEventKind::HoverChange>()) {
      a_saw += *h ? "-" : "+";
      if (*h == 0) {
        for (int i = 0; i < 1000; ++i) dispatch_to_window(*w.tree.window, input, wev_item::CursorLeft{}, kStart);
      }
    }
    return WidgetEventControl::proceed(std::move(ev));
  };
  // The entry, then the move of the same item, then the leave.
  w.move(10, 10);
  EXPECT_EQ(a_saw, "+m-");
  EXPECT_TRUE(input.queue.empty());
  EXPECT_FALSE(input.hover_target);
}

// A frame that moves widgets under a pointer that stays still moves the hover with them.
TEST(PointerDispatch, HoverFollowsTheLayoutAfterAFrame) {
  GestureWindow w;
  w.move(50, 50);
  auto entered_or_left = [](TestWidget& t) {
    std::string out;
    for (BoxedWidgetEvent& e : t.events) {
      if (auto* h = e.item.get<WidgetEventKind::HoverChange>()) out += *h ? "-" : "+";
    }
    t.events.clear();
    return out;
  };
  EXPECT_EQ(entered_or_left(w.a), "+");
  // b now lies where a was.
  w.a.rect = {300, 300, 400, 400};
  w.b.rect = {0, 0, 100, 100};
  w.c.rect = {0, 0, 10, 10};
  for (TestWidget* t : {&w.a, &w.b}) t->node.mark_dirty(true);
  w.tree.status_pass();
  w.tree.frame();
  refresh_window_hover(*w.tree.window, *w.tree.view);
  EXPECT_EQ(entered_or_left(w.a), "-");
  EXPECT_EQ(entered_or_left(w.b), "+");
  // Nothing moved since: a second refresh changes nothing.
  refresh_window_hover(*w.tree.window, *w.tree.view);
  EXPECT_EQ(entered_or_left(w.b), "");
}

}  // namespace
}  // namespace kgui::pointer_dispatch_test

namespace kgui::pointer_dispatch_test {
namespace {

using TouchPhaseW = kshell::wev::Touch::Phase;

// A touch screen over a harness window: fingers in logical units, what widgets and the gesture queue get.
struct TouchWindow : PointerWindow {
  TestWidget& pad = tree.root().add("pad");

  explicit TouchWindow(uint8_t flags) {
    pad.rect = {0, 0, 400, 400};
    pad.node.set_touch_flags(flags);
    pad.node.add_interest(UiNodeInterest::POINTER);
    tree.status_pass();
    tree.frame();
  }
  void touch(TouchPhaseW phase, float x, float y, int64_t finger = 1) {
    const float s = tree.ctx().meta.scale;  // points are device pixels at window scale 1
    inject(tree, wev::Touch{.phase = phase, .finger = finger, .x = x * s, .y = y * s});
  }
  std::vector<BoxedWidgetEvent> pad_events(WidgetEventKind kind) {
    std::vector<BoxedWidgetEvent> out;
    for (BoxedWidgetEvent& e : pad.events) {
      if (e.item.kind() == kind) out.push_back(e);
    }
    return out;
  }
};

TEST(TouchRecognizer, TapWithinTheRadiusGoesToTheMouseGestures) {
  TouchWindow w(0);
  w.touch(TouchPhaseW::Started, 50, 50);
  w.clock.advance(30'000);
  w.touch(TouchPhaseW::Moved, 65, 50);  // 15 units: still in the touch radius
  w.touch(TouchPhaseW::Moved, 54, 50);
  w.touch(TouchPhaseW::Ended, 54, 50);
  EXPECT_EQ(w.gestures(), (Names{"press0", "release0", "RawTap0", "Tap"}));
  ASSERT_FALSE(w.seen.empty());
  EXPECT_EQ(w.seen[0].device_ty, 2);
  EXPECT_NEAR(w.seen[0].position.x, 50, 1e-3);                           // pressed at the start
  EXPECT_NEAR(std::get<gesture::RawTap>(w.seen[2].ty).pos.x, 54, 1e-3);  // the tap is where the finger left
}

TEST(TouchRecognizer, MovesPastTheRadiusScrollOrAreIgnored) {
  struct Case {
    uint8_t flags;
    float to_x;
    bool scrolls;
    Names gestures;
  };
  const Case cases[] = {
      {touch_flag::kScrollsX, 70, true, {}},   // 20 units along a scroller
      {0, 70, false, {"press0", "release0"}},  // 20, then 30 units: handed over, too far for a Tap
      {0, 82, false, {}},                      // 32 units: ignored
      {touch_flag::kScrollsY, 82, false, {}},  // moved across a vertical one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to_x);
    TouchWindow w(c.flags);
    w.touch(TouchPhaseW::Started, 50, 50);
    w.clock.advance(10'000);
    w.touch(TouchPhaseW::Moved, c.to_x, 50);
    EXPECT_TRUE(w.pad_events(WidgetEventKind::Scroll).empty()) << "the crossing move scrolls nothing itself";
    w.clock.advance(10'000);
    w.touch(TouchPhaseW::Moved, c.to_x + 10, 50);
    w.clock.advance(10'000);
    w.touch(TouchPhaseW::Ended, c.to_x + 10, 50);
    std::vector<BoxedWidgetEvent> wheel = w.pad_events(WidgetEventKind::Scroll);
    ASSERT_EQ(wheel.size(), c.scrolls ? 1u : 0u);
    if (c.scrolls) {
      EXPECT_NEAR(wheel[0].item.get<WidgetEventKind::Scroll>()->x, 10, 1e-3);  // 10 units, as pixels then back to units
      EXPECT_EQ(w.pad_events(WidgetEventKind::ScrollEnd).size(), 1u);          // the release's wheel end
      // ... and only that one: the wheel run its steps began ended with it.
      w.clock.advance(kWheelPauseUs);
      w.clock.timer_pass();
      w.tree.deliver();
      EXPECT_EQ(w.pad_events(WidgetEventKind::ScrollEnd).size(), 1u);
    }
    EXPECT_EQ(w.gestures(), c.gestures);
  }
}

TEST(TouchRecognizer, RawDragStartsAtOnceOrAfterLeavingTheRadius) {
  {
    TouchWindow w(touch_flag::kRawDrag);
    w.touch(TouchPhaseW::Started, 50, 50);
    w.touch(TouchPhaseW::Moved, 55, 50);
    w.touch(TouchPhaseW::Ended, 57, 51);
    EXPECT_EQ(w.gestures(), (Names{"RawDragStart", "RawDrag", "RawDragEnd"}));
    // Posted at the start point, the end carries the point where the finger lifted.
    EXPECT_EQ(std::get<gesture::RawDragEnd>(w.seen[2].ty).pos, (PointF{57, 51}));
    EXPECT_EQ(w.seen[2].position, (PointF{50, 50}));
  }
  TouchWindow w(touch_flag::kRawDrag | touch_flag::kDelayedDrag);
  w.touch(TouchPhaseW::Started, 50, 50);
  w.touch(TouchPhaseW::Moved, 55, 50);
  EXPECT_EQ(w.gestures(), Names{});
  w.touch(TouchPhaseW::Moved, 80, 50);
  EXPECT_EQ(w.gestures(), (Names{"RawDragStart", "RawDrag"}));
  const auto& start = std::get<gesture::RawDragStart>(w.seen[0].ty);
  ASSERT_EQ(start.samples.size(), 1u);  // the move made inside the radius
  EXPECT_NEAR(start.samples[0].position.x, 55, 1e-3);
  EXPECT_NEAR(std::get<gesture::RawDrag>(w.seen[1].ty).samples[0].position.x, 80, 1e-3);
}

TEST(TouchRecognizer, SecondFingerOverAPinchTargetEndsTheDragAndStartsAPinch) {
  {
    // The drag ends where the first finger last was.
    TouchWindow moved(touch_flag::kRawDrag | touch_flag::kPinch);
    moved.touch(TouchPhaseW::Started, 100, 100, 1);
    moved.touch(TouchPhaseW::Moved, 110, 104, 1);
    moved.touch(TouchPhaseW::Started, 200, 100, 2);
    EXPECT_EQ(moved.gestures(), (Names{"RawDragStart", "RawDrag", "RawDragEnd"}));
    EXPECT_EQ(std::get<gesture::RawDragEnd>(moved.seen[2].ty).pos, (PointF{110, 104}));
  }
  TouchWindow w(touch_flag::kRawDrag | touch_flag::kPinch);
  w.touch(TouchPhaseW::Started, 100, 100, 1);
  w.touch(TouchPhaseW::Started, 200, 100, 2);
  EXPECT_EQ(w.gestures(), (Names{"RawDragStart", "RawDragEnd"}));
  w.touch(TouchPhaseW::Moved, 300, 100, 2);
  w.touch(TouchPhaseW::Ended, 300, 100, 2);
  std::vector<BoxedWidgetEvent> pinch = w.pad_events(WidgetEventKind::Pinch);
  ASSERT_EQ(pinch.size(), 3u);
  const PlainPayload* start = pinch[0].item.get<WidgetEventKind::Pinch>();
  EXPECT_EQ(start->form, 0u);
  EXPECT_NEAR(start->values[0], 150, 1e-3);  // the centre of both fingers
  const PlainPayload* update = pinch[1].item.get<WidgetEventKind::Pinch>();
  EXPECT_EQ(update->form, 1u);
  EXPECT_NEAR(update->values[2], 2, 1e-5);  // twice the start distance
  EXPECT_EQ(pinch[2].item.get<WidgetEventKind::Pinch>()->form, 2u);
  EXPECT_EQ(window_input(*w.tree.window).touch.state, TouchState::Idle);
}

TEST(TouchRecognizer, RawTouchWidgetGetsEveryFingerUntilTheLastLifts) {
  TouchWindow w(touch_flag::kRawTouches);
  w.pad.answer = [](TestWidget&, BoxedWidgetEvent) { return WidgetEventControl::stop(); };
  w.touch(TouchPhaseW::Started, 10, 10, 1);
  w.touch(TouchPhaseW::Started, 600, 500, 2);  // outside the pad: still the pad's
  w.touch(TouchPhaseW::Ended, 10, 10, 1);
  w.touch(TouchPhaseW::Ended, 600, 500, 2);
  std::vector<BoxedWidgetEvent> raw = w.pad_events(WidgetEventKind::RawTouch);
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[1].item.get<WidgetEventKind::RawTouch>()->extra, 2u);
  EXPECT_EQ(raw[3].item.get<WidgetEventKind::RawTouch>()->form, 2u);
  EXPECT_EQ(window_input(*w.tree.window).touch.state, TouchState::Idle);
}

// A slider in a vertical scroll box: both nodes lie under the finger in one row, the slider first. The row's
// first match decides, so a finger that moves mostly downwards still drags the slider and scrolls nothing, and
// the value is taken where the finger lifted.
TEST(TouchRecognizer, AFingerOnASliderInAScrollBoxDragsTheSliderWhicheverWayItMoves) {
  for (const PointF end : {PointF{300, 60}, PointF{300, 10}}) {
    SCOPED_TRACE(end.y);
    TouchWindow w(0);
    std::vector<std::pair<float, bool>> changes;
    SliderProps slider;
    slider.progress = 0;
    slider.on_change = [&](float now, float, bool done, Slider&, UiWidgetAncestors&, UiContext&) {
      changes.emplace_back(now, done);
      return true;
    };
    ScrollBoxProps scroll;
    scroll.child = Slider::new_boxed(std::move(slider));
    auto box = std::make_unique<ScrollBoxV>(std::move(scroll));
    ScrollBoxV& scroller = *box;
    w.tree.root().kids.items.push_back(UiWidgetBox::make<testing::FixedPlace>(
        testing::FixedPlaceProps{Rect{0, 0, 400, 200}, UiWidgetBox(std::move(box))}));
    w.tree.root().node.mark_dirty(true);
    w.tree.status_pass();
    w.tree.frame();

    w.touch(TouchPhaseW::Started, 100, 7);
    w.clock.advance(16'000);
    w.touch(TouchPhaseW::Moved, 104, 30);  // 23 units, mostly down: past the tap radius
    w.clock.advance(16'000);
    w.touch(TouchPhaseW::Moved, 200, 40);
    w.clock.advance(16'000);
    w.touch(TouchPhaseW::Ended, end.x, end.y);
    w.clock.timer_pass();
    while (w.tree.deliver() != 0) w.clock.timer_pass();

    EXPECT_EQ(scroller.st.scroll_pos, 0);
    EXPECT_TRUE(w.pad_events(WidgetEventKind::Scroll).empty()) << "no wheel steps";
    ASSERT_FALSE(changes.empty());
    EXPECT_NEAR(changes.back().first, 0.75f, 1e-5f);  // x 300 of 400
    EXPECT_TRUE(changes.back().second);
  }
}

TEST(PinchRecognizer, ScaleCentreAndTheDegenerateStart) {
  PinchRecognizer p;
  EXPECT_FALSE(p.feed(1, TouchPhase::Started, {0, 0}));
  EXPECT_EQ(p.feed(2, TouchPhase::Started, {100, 0}), (PinchEv{PinchEv::Kind::Start, 1, {50, 0}}));
  EXPECT_EQ(p.feed(2, TouchPhase::Moved, {50, 0}), (PinchEv{PinchEv::Kind::Update, 0.5f, {25, 0}}));
  EXPECT_FALSE(p.feed(3, TouchPhase::Started, {0, 100}));  // a third finger joins but starts nothing
  EXPECT_EQ(p.feed(1, TouchPhase::Cancelled, {0, 0}), (PinchEv{PinchEv::Kind::Cancelled, 1, {25, 50}}));

  PinchRecognizer same_point;
  same_point.feed(1, TouchPhase::Started, {10, 10});
  same_point.feed(2, TouchPhase::Started, {10, 10});
  std::optional<PinchEv> e = same_point.feed(2, TouchPhase::Moved, {40, 50});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->scale, 1.0f);  // never infinite
}

}  // namespace
}  // namespace kgui::pointer_dispatch_test
