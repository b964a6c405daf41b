// The global cursor tracking: repeated positions filtered before they are emitted, and a position turned into a
// point in a window's content.

#include "kgui/app/cursor_poll.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kgui/app/pointer_dispatch.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/test_tree.h"

namespace kgui {
namespace {

TEST(CursorPoll, OnlyChangedPositionsAreEmitted) {
  CursorTracking::global().last_pos.lock()->reset();
  std::vector<CursorPos> seen;
  klib::TaskEventCbHandle h = cursor_pos_event().add_listener([&](const CursorPos& p) { seen.push_back(p); });
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (CursorPos p : {CursorPos{1, 2}, CursorPos{1, 2}, CursorPos{3, 2}, CursorPos{nan, 2}, CursorPos{nan, 2}}) {
    report_cursor_position(p);
  }
  ASSERT_EQ(seen.size(), 4u);  // the first always, the repeat not, a NaN never counts as a repeat
  EXPECT_EQ(seen[1], (CursorPos{3, 2}));
}

TEST(CursorPoll, PositionBecomesAPointInTheContent) {
  testing::TestTree tree;
  testing::ManualUiClock clock(1'000'000);
  // zoom 1.1 at a display scale of 2: 2.2 device pixels per unit; the content is 800 x 600 units.
  UiContextMeta& meta = tree.ctx().meta;
  meta.zoom = 1.1f;
  meta.window_scale = 2;
  meta.scale = 2.2f;
  meta.viewport_width = 800;
  meta.viewport_height = 600;
  WindowInput& input = window_input(*tree.window);
  input.inner_position = {220, 110};  // (100, 50) in units
  struct Case {
    CursorPos at;  // points
    std::optional<Offset> pointer;
  };
  const Case cases[] = {
      {{110, 77}, Offset{0, 20}},
      {{440, 330}, Offset{300, 250}},
      {{110 + 900 * 1.1, 77}, std::nullopt},  // right of the content
      {{50, 77}, std::nullopt},               // left of it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.x);
    input.pointer_position.reset();
    apply_global_cursor_pos(*tree.app, c.at, tree.window->window_id);
    ASSERT_EQ(input.pointer_position.has_value(), c.pointer.has_value());
    if (!c.pointer) continue;
    EXPECT_NEAR(input.pointer_position->x, c.pointer->x, 1e-3);
    EXPECT_NEAR(input.pointer_position->y, c.pointer->y, 1e-3);
  }
  // A window that closed meanwhile: nothing.
  apply_global_cursor_pos(*tree.app, {110, 77}, tree.window->window_id + 1);
}

TEST(CursorPoll, PollRunsWhileAHandleLives) {
  testing::TestTree tree;
  testing::ManualUiClock clock(1'000'000);
  CursorTrackHandle h = track_cursor_for(tree.window->window_id);
  clock.advance(kCursorPollUs);
  clock.timer_pass();
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::RunOnApp>), 1u);  // one poll posted
  h.drop();
  EXPECT_FALSE(*CursorTracking::global().poller.lock());
  clock.advance(kCursorPollUs);
  clock.timer_pass();
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::RunOnApp>), 1u);  // and no more once the last holder went
}

}  // namespace
}  // namespace kgui
