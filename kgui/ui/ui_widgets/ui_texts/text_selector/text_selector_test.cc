/*
 * Checks the selector, its bar and its handles against hand-computed geometry and recorded events.
 * Gestures are sent straight to a part's `on_event` with the selector as its sole ancestor, and
 * `RecordingTys` collects what comes out instead of applying it. Since no owner answers, the tests
 * write the handles' state themselves where a real owner would. The last test goes through
 * placing, hit testing and rendering together.
 */
#include "kgui/ui/ui_widgets/ui_texts/text_selector/text_selector.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/ui/theme/ui_theme.h"

namespace kgui::text_selector_test {
namespace {

// A binding that records what the selector's parts send, with two options keyed 1 ("Copy") and 2 ("Cut").
struct RecordingTys final : TextSelectorTys {
  // Mutable because the binding's callback is const.
  mutable std::vector<SelectorEvent> got;
  std::vector<SelectorOptionSpec> default_options() const override { return {{1, 44}, {2, 12}}; }
  void on_selector_event(const SelectorEvent& e, UiWidgetAncestors&, UiContext&) const override { got.push_back(e); }
};

// An ancestor list held as plain pointers, outermost first; the widgets must outlive it.
struct Chain final : UiWidgetAncestors {
  std::vector<UiWidget*> from_root;
  size_t total() const override { return from_root.size(); }
  UiWidget& at(size_t i) const override { return *from_root[i]; }
};

// Delivers one gesture to `w` as a child of `parent` and returns the control code. `at` is where
// the gesture was posted, which matters for a drag start that carries no sample.
WidgetEventCode send_gesture(UiWidget& w, UiWidget& parent, UiContext& ctx, GestureKind kind, PointF at = {}) {
  Chain chain;
  chain.from_root = {&parent};
  auto g = std::make_shared<RecognizedGesture>(RecognizedGesture{.ty = std::move(kind), .position = at});
  return w
      .on_event(BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Gesture>(GestureEvent{g, 0}), std::nullopt, 0},
                chain, ctx)
      .code;
}

void set_window(UiContextMeta& meta, float width, float height) {
  meta.viewport_width = width;
  meta.viewport_height = height;
}

// The cases come in pairs around the limit. With height 600 it is 594: a line ending at 558 needs
// exactly 594 and fits, one ending at 558.1 does not. An inset of 20 lowers the limit to 574, and
// an offset of 100 raises it to 694.
TEST(SelectorHandle, TheKnobGoesBelowTheLineOnlyWhenThirtySixUnitsFitAboveTheSafeLimit) {
  struct Case {
    float height, inset_bottom, view_offset, line_bottom;
    bool below;
  } cases[] = {
      {600, 0, 0, 594 - 36.0f, true},  // the limit: 6 units above the window's bottom
      {600, 0, 0, 594 - 35.9f, false},  {600, 20, 0, 574 - 36.0f, true},   // the safe area's bottom inset counts
      {600, 20, 0, 574 - 35.9f, false}, {600, 0, 100, 694 - 36.0f, true},  // so does the view's offset
      {8, 0, 0, -32.0f, true},  // a window lower than the margins: their midpoint, 4
      {8, 0, 0, -31.9f, false},
  };
  for (const Case& c : cases) {
    UiContextMeta meta;
    set_window(meta, 800, c.height);
    meta.safe_area.bottom = c.inset_bottom;
    meta.view_offset_y = c.view_offset;
    // Two units wide around x 100 and 20 high, so a knob above the line is centred 44 above the
    // line's bottom.
    const Rect hited{99, c.line_bottom - 20, 101, c.line_bottom};
    const Offset knob = knob_center(hited, meta);
    EXPECT_FLOAT_EQ(knob.x, 100);
    EXPECT_FLOAT_EQ(knob.y, c.below ? c.line_bottom + 24 : hited.top - 24) << c.height << " " << c.line_bottom;
  }
}

// Looks at the vertical extent of what was drawn. The line is 50..70 and the knob 82..106, so the
// extent starts at 50 with a stem and at 82 without one.
TEST(SelectorHandle, TheStemRunsFromTheLineToTheKnobAndAZeroWidthCaretHasNone) {
  for (float width : {2.0f, 0.0f}) {
    UiContext ctx(800, 600, 1);
    SelectorHandle h;
    h.st.hited = {100, 50, 100 + width, 70};
    ctx.begin_render_step();
    h.place({}, ctx);
    h.render(ctx);
    const uint32_t pri = ctx.meta.get<UiTheme>().pri_color.packed();
    float top = 1e9f, bottom = -1e9f;
    for (const ColorVertex& v : ctx.render_buffers.colored) {
      // Stem and knob share the theme's primary colour; vertices of other colours are left out of
      // the extent.
      if (v.color != pri) continue;
      top = std::min(top, v.y);
      bottom = std::max(bottom, v.y);
    }
    EXPECT_FLOAT_EQ(bottom, 70 + 24 + 12) << width;       // the knob's bottom edge
    EXPECT_FLOAT_EQ(top, width > 0 ? 50 : 70 + 24 - 12);  // the stem from the line's top, or the knob alone
    // The stem is not part of the reactive rectangle, which is the 24-unit knob around y 94 for
    // both widths.
    EXPECT_EQ(h.node.cell().rect.reactive, (Rect{100 + width / 2 - 12, 82, 100 + width / 2 + 12, 106}));
  }
}

// Follows one handle through a whole drag, a stray end after it and a second drag, checking each
// event against the pointer's offset from where the drag began.
TEST(SelectorHandle, ADragMovesItsPointFromWhereItStartedAndTellsTheOwnerAboutBothHandles) {
  testing::FakeAppEventSink sink;
  UiContext ctx(800, 600, 1);
  RecordingTys tys;
  TextSelector sel({}, tys);
  SelectorHandle* h = sel.parts.handles;
  h[0].st.hited = {99, 50, 101, 70};
  // Set by hand to match the caret rectangle, since `set_handle_boxes` is not called here.
  h[0].st.hited_bottom_center = {100, 70};
  h[1].st.hited = {199, 50, 201, 70};
  h[1].st.hited_bottom_center = {200, 70};

  // Moves before a drag started do nothing.
  EXPECT_EQ(send_gesture(h[0], sel, ctx, gesture::RawDrag{{DragSample{{150, 90}, 1}}}), WidgetEventCode::Stop);
  EXPECT_TRUE(tys.got.empty());

  // The pointer takes hold at (105, 90) while the caret's bottom centre is (100, 70); that
  // difference stays fixed during the drag.
  EXPECT_EQ(send_gesture(h[0], sel, ctx, gesture::RawDragStart{{DragSample{{105, 90}, 1}}}), WidgetEventCode::Capture);
  EXPECT_NE(sel.node.status() & UiNodeStatus::DIRTY, 0);
  EXPECT_TRUE(sel.dragging());
  // Two samples make a single event, from the last one: (115, 80) is (10, -10) from the start, so
  // the point goes to (110, 60).
  send_gesture(h[0], sel, ctx, gesture::RawDrag{{DragSample{{108, 88}, 2}, DragSample{{115, 80}, 3}}});
  ASSERT_EQ(tys.got.size(), 1u);
  EXPECT_EQ(tys.got[0].kind, SelectorEvent::Kind::HandlesMoved);
  EXPECT_FLOAT_EQ(tys.got[0].start.x, 110);
  EXPECT_FLOAT_EQ(tys.got[0].start.y, 60.0001f);
  // The handle that is not dragged is reported too, at its unchanged point, with the same 0.0001
  // nudge in y.
  EXPECT_FLOAT_EQ(tys.got[0].end.x, 200);
  EXPECT_FLOAT_EQ(tys.got[0].end.y, 70.0001f);

  // The owner rewrites the point between steps: the drag still follows the pointer from its start.
  h[0].st.hited_bottom_center = {0, 0};
  send_gesture(h[0], sel, ctx, gesture::RawDragEnd{{125, 95}}, {105, 90});  // posted at the start point
  ASSERT_EQ(tys.got.size(), 2u);
  // The pointer ended (20, 5) from its start, so (100, 70) becomes (120, 75), whatever was written
  // over the point in between.
  EXPECT_FLOAT_EQ(tys.got[1].start.x, 120);
  EXPECT_FLOAT_EQ(tys.got[1].start.y, 75.0001f);
  EXPECT_FALSE(sel.dragging());
  // The drag is over, so a second end is consumed and reports nothing.
  EXPECT_EQ(send_gesture(h[0], sel, ctx, gesture::RawDragEnd{{1, 1}}, {1, 1}), WidgetEventCode::Stop);
  EXPECT_EQ(tys.got.size(), 2u);

  // A drag start with no sample begins where it was posted: no abort, and the steps follow from there.
  EXPECT_EQ(send_gesture(h[0], sel, ctx, gesture::RawDragStart{}, {105, 90}), WidgetEventCode::Capture);
  EXPECT_TRUE(sel.dragging());
  // The new drag takes its start from `hited`, still at (100, 70), and not from where the last
  // drag left the point.
  send_gesture(h[0], sel, ctx, gesture::RawDragEnd{{115, 80}}, {105, 90});
  ASSERT_EQ(tys.got.size(), 3u);
  EXPECT_FLOAT_EQ(tys.got[2].start.x, h[0].st.hited_bottom_center.x);
  EXPECT_FALSE(sel.dragging());
}

// One label: 30 + 24 by 17 + 16. Four labels add three gaps of 8. None leaves the margins.
TEST(SelectorOptions, BarSizeAroundItsLabels) {
  EXPECT_EQ(options_bar_size(std::vector<Size>{{30, 17}}), (Size{54, 33}));
  EXPECT_EQ(options_bar_size(std::vector<Size>{{30, 17}, {34, 17}, {24, 17}, {36, 17}}), (Size{172, 33}));
  EXPECT_EQ(options_bar_size(std::vector<Size>{}), (Size{24, 16}));
}

// The centred case worked through: in a window 100 high the limit is 94, and a line ending at 60
// would need 96, so the knobs go above, centred at 16. The zones span -2..66 with their middle at
// 32, and a bar 33 high starts at 15.5. In the left edge case the zones are centred at 5.5, which
// would start the bar at -21.5, so it is held at 6.
TEST(SelectorOptions, TheBarGoesAboveBelowOrOverTheHandlesAndStaysInsideTheSafeArea) {
  struct Case {
    const char* name;
    float height;
    Rect a, b;
    Size bar;
    Rect want;
  } cases[] = {
      // Knobs below the line at 344; zones 294..362 tall, 82..218 wide: above, centred at 150.
      {"above", 600, {99, 300, 101, 320}, {199, 300, 201, 320}, {54, 33}, {123, 261, 177, 294}},
      // No room above the zones (top 4): below them, from the knobs' zone bottom 72.
      {"below", 600, {99, 10, 101, 30}, {199, 10, 201, 30}, {54, 33}, {123, 72, 177, 105}},
      // Knobs above the line in a low window, no room either side: centred on the zones (-2..66).
      {"centred", 100, {99, 40, 101, 60}, {199, 40, 201, 60}, {54, 33}, {123, 15.5f, 177, 48.5f}},
      // Held inside the safe area's left margin, and a bar wider than it ends at its right edge.
      {"left edge", 600, {0, 300, 2, 320}, {9, 300, 11, 320}, {54, 33}, {6, 261, 60, 294}},
      {"too wide", 600, {99, 300, 101, 320}, {199, 300, 201, 320}, {900, 33}, {-106, 261, 794, 294}},
  };
  for (const Case& c : cases) {
    UiContextMeta meta;
    set_window(meta, 800, c.height);
    const Rect hited[2] = {c.a, c.b};
    EXPECT_EQ(options_bar_rect(meta, hited, c.bar), c.want) << c.name;
  }
}

// With 8 units of slack the labels answer to 4..50 and 42..92. The cases probe both ends of each
// range and the shared stretch, where the first label wins.
TEST(SelectorOptions, ATapChoosesTheLabelItFallsNearTheGapBelongingToTheLeftOne) {
  testing::FakeAppEventSink sink;
  UiContext ctx(800, 600, 1);
  RecordingTys tys;
  TextSelector sel({}, tys);
  SelectorOptions& bar = sel.parts.options;
  // The rectangles are written straight into the nodes, so no placing is needed. The bar's centre
  // line, 116.5, falls within both labels' heights.
  bar.node.cell().rect.reactive = {0, 100, 108, 133};
  bar.texts.items[0].node.cell().rect.reactive = {12, 108, 42, 125};
  bar.texts.items[1].node.cell().rect.reactive = {50, 108, 84, 125};
  struct Case {
    float x;
    std::optional<uint8_t> key;
  } cases[] = {{3.9f, {}}, {4, 1}, {46, 1}, {49.9f, 1}, {50, 2}, {91.9f, 2}, {92, {}}};
  for (const Case& c : cases) {
    tys.got.clear();
    // A y far outside the bar shows that x alone picks the label.
    EXPECT_EQ(send_gesture(bar, sel, ctx, gesture::Tap{{c.x, 9999}}),
              WidgetEventCode::Stop);  // the tap's y is not compared
    if (!c.key) {
      EXPECT_TRUE(tys.got.empty()) << c.x;
      continue;
    }
    ASSERT_EQ(tys.got.size(), 1u) << c.x;
    EXPECT_EQ(tys.got[0].kind, SelectorEvent::Kind::OptionChosen);
    EXPECT_EQ(tys.got[0].key, *c.key) << c.x;
  }
  tys.got.clear();
  // At x 46 a single tap would have chosen the first label.
  EXPECT_EQ(send_gesture(bar, sel, ctx, gesture::DoubleTap{{46, 110}}), WidgetEventCode::Stop);  // consumed, not chosen
  EXPECT_TRUE(tys.got.empty());
}

// Obstructions 4.9 and 5.0 units from the window's bottom show that the limit itself is excluded;
// one without width is ignored.
TEST(TextSelector, ItsRectangleEndsAtABottomObstructionWithinFiveUnitsOfTheWindowsBottom) {
  struct Case {
    Rect obstruction;
    float bottom;
  } cases[] = {
      {{}, 600},
      {{0, 400, 800, 595.1f}, 400},  // 4.9 from the bottom
      {{0, 400, 800, 595}, 600},     // 5.0
      {{0, 400, 0, 600}, 600},       // empty
  };
  for (const Case& c : cases) {
    UiContextMeta meta;
    set_window(meta, 800, 600);
    meta.bottom_overlay = c.obstruction;
    EXPECT_EQ(selector_window_rect(meta), (Rect{0, 0, 800, c.bottom})) << c.obstruction.bottom;
  }
}

// The same selector is placed and drawn twice, first at rest and then with a drag pretended on the
// second handle.
TEST(TextSelector, CoversTheWindowInItsOwnRowAndHidesTheBarWhileAHandleIsDragged) {
  testing::FakeAppEventSink sink;
  UiContext ctx(800, 600, 1);
  RecordingTys tys;
  TextSelector sel({}, tys);
  EXPECT_EQ(sel.children().len(), 3u);
  EXPECT_EQ(sel.measure({{5, 5}, 100, 100}, ctx.meta).width, 0);
  sel.parts.handles[0].st.hited = {99, 300, 101, 320};
  sel.parts.handles[1].st.hited = {199, 300, 201, 320};
  visit_child_prepare(sel, ctx);

  for (bool dragged : {false, true}) {
    // Any value will do: `dragging()` looks at whether a start is present, not at what it holds.
    if (dragged) sel.parts.handles[1].st.drag_start = std::pair{Offset{}, Offset{}};
    begin_frame_reset(ctx);
    const uint32_t row = ctx.current_row();
    // Vertices from before this pass must not be counted as the bar's.
    const size_t colored = ctx.render_buffers.colored.size();
    visit_child_place(sel, {}, ctx);
    // The selector registers itself in a row of its own, yet leaves the caller's row current.
    EXPECT_EQ(ctx.current_row(), row);
    EXPECT_NE(sel.node.cell().row, row);
    const Rect bar = sel.parts.options.node.cell().rect.reactive;
    const float bx = (bar.left + bar.right) / 2, by = (bar.top + bar.bottom) / 2;
    // In the second pass the bar is not placed, so a hit at the point its node reports has to land
    // on the selector behind it.
    const UiNode hit = ctx.hit_test(bx, by, UiNodeInterest::GESTURES);
    EXPECT_EQ(hit == sel.node, dragged) << dragged;  // the bar takes taps only when not dragged
    // The first knob is centred at (100, 344), so (100, 340) is on it; (400, 550) is clear of the
    // bar and both knobs.
    EXPECT_TRUE(ctx.hit_test(100, 340, UiNodeInterest::GESTURES) == sel.parts.handles[0].node);
    EXPECT_TRUE(ctx.hit_test(400, 550, UiNodeInterest::GESTURES) == sel.node);
    visit_child_render(sel, ctx);
    const uint32_t bg = ctx.meta.get<UiTheme>().base_color.bg.packed();
    size_t bar_vertices = 0;
    for (size_t i = colored; i < ctx.render_buffers.colored.size(); ++i) {
      // The bar's box is filled with the theme's background colour, so vertices in that colour
      // tell whether it was drawn.
      bar_vertices += ctx.render_buffers.colored[i].color == bg;
    }
    EXPECT_EQ(bar_vertices > 0, !dragged) << dragged;
  }
}

}  // namespace
}  // namespace kgui::text_selector_test
