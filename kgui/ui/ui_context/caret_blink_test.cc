/*
 * Checks the caret's width and snapping, and its blink against a clock moved by hand. The blink
 * test records a caret quad and reads its colour out of the render buffer after the ticks, so it
 * sees what would be drawn and not just the flag. The event sink counts render requests, which
 * tells an in-place rewrite from the fallback.
 */
#include "kgui/ui/ui_context/caret_blink.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_context/ui_context_data.h"

namespace kgui {
namespace {

TEST(Caret, QuadWidthFollowsTheFontPixelSize) {
  // The width depends on size times scale: 4 at scale 2 is 8 and still half a pixel wide, 16 at
  // scale 2 is 32 and gives 2.
  struct Case {
    float font_size, scale, width_px;
  } cases[] = {{8, 1, 0.5f}, {4, 2, 0.5f}, {12, 1, 1}, {15.9f, 1, 1}, {16, 2, 2}, {32, 1, 2}};
  for (const Case& c : cases) {
    auto q = caret_quad({10.3f, 2.2f, 10.3f, 20.7f}, c.font_size, c.scale);
    ASSERT_TRUE(q) << c.font_size;
    EXPECT_FLOAT_EQ(((*q)[2].x - (*q)[0].x) * c.scale, c.width_px) << c.font_size << " x" << c.scale;
    // Corners on whole device pixels, halves away from zero.
    EXPECT_FLOAT_EQ((*q)[0].x * c.scale, std::round(10.3f * c.scale));
    EXPECT_FLOAT_EQ((*q)[1].y * c.scale, std::round(20.7f * c.scale));
  }
  EXPECT_FALSE(caret_quad({1, 5, 1, 5.1f}, 12, 1));  // no height once snapped
}

TEST(Caret, BlinksEveryHalfSecondAndNeverWhileComposing) {
  kgui::testing::FakeAppEventSink sink;
  kgui::testing::ManualUiClock clock(1'000'000);
  UiContextData ctx(100, 100, 1);
  ctx.begin_render_step();
  CaretState caret;
  caret.node = UiNode::create();
  caret.node.cell().status.store(0);
  caret.color = Color{10, 20, 30, 255};
  caret.rect = {4, 2, 4, 18};
  caret.font_size = 12;
  caret.handle = ctx.push_strip_quad(caret_colour(caret), *caret_quad(caret.rect, 12, 1));
  caret.next_blink_us = ui_clock_now() + 500'000;
  // Reads the buffer anew at each call, since the tick rewrites the vertices in place.
  const auto& colour_now = [&] { return ctx.render_buffers.colored[caret.handle.start].color; };

  clock.advance(200'000);
  caret_blink_tick(caret, ui_clock_now(), ctx);  // too early
  EXPECT_EQ(colour_now(), caret.color.packed());
  clock.advance(300'000);
  caret_blink_tick(caret, ui_clock_now(), ctx);  // at the stored time: hidden
  EXPECT_EQ(colour_now(), 0u);
  EXPECT_EQ(caret.next_blink_us, ui_clock_now() + 500'000);
  // The hidden caret is due again at 2,000,000; one microsecond earlier the tick has to leave it
  // alone.
  clock.advance(499'999);
  caret_blink_tick(caret, ui_clock_now(), ctx);
  EXPECT_EQ(colour_now(), 0u);
  clock.advance(1);
  caret_blink_tick(caret, ui_clock_now(), ctx);  // shown again
  EXPECT_EQ(colour_now(), caret.color.packed());

  // Two seconds pass, but the tick returns early: the recorded quad keeps its visible colour,
  // while a fresh recording would be transparent.
  caret.composition_len = 3;
  clock.advance(2'000'000);
  caret_blink_tick(caret, ui_clock_now(), ctx);
  EXPECT_EQ(colour_now(), caret.color.packed());
  EXPECT_EQ(caret_colour(caret), (Color{0, 0, 0, 0}));  // transparent while composing
  EXPECT_EQ(sink.count(app_event_tag<ev::ScheduleRender>), 0u);

  // After the frame reset the handle is stale: the tick asks for a render instead.
  caret.composition_len = 0;
  ctx.begin_render_step();
  caret_blink_tick(caret, ui_clock_now(), ctx);
  EXPECT_EQ(sink.count(app_event_tag<ev::ScheduleRender>), 1u);
}

}  // namespace
}  // namespace kgui
