#include "kgui/ui/ui_widgets/ui_texts/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kgui/app/recognized_gesture.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_context/context_values.h"

namespace kgui {
namespace {

using kgui::testing::run_passes;

class TextRawTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_font_registry_config(testing::pinned_font_config()); }

  // A label of `text` in black at `size` px.
  static TextRaw label(std::string text, float size = 16) {
    TextRawProps props = TextRaw::props_of(UiStr(std::move(text)));
    auto style = std::make_unique<TextStyleSC>();
    style->color_value = Color{0, 0, 0, 255};
    style->font_size_value = size;
    props.style = std::move(style);
    return TextRaw(std::move(props));
  }

  // Provides the innermost theme with its text size set to `size`.
  static void provide_text_size(UiContextMeta& meta, float size) {
    UiTheme theme = meta.get<UiTheme>();
    theme.text.font_size = size;
    meta.provide(std::move(theme));
  }
};

struct RuleSink final : SizeRuleSink {
  std::vector<SizeRule> got;
  void rules(std::span<const SizeRule> rules) override { got.assign(rules.begin(), rules.end()); }
};

TEST_F(TextRawTest, ShrinkRulesAndInterestFollowTheProps) {
  struct Case {
    TextShrink shrink;
    std::vector<SizeRule> want;
  } cases[] = {
      {TextShrink::Auto, {{SizeRuleTag::Shrink, 1, 0x1}}},
      {TextShrink::ShrinkX, {{SizeRuleTag::Shrink, 1, 0x1}}},
      {TextShrink::Shrink, {{SizeRuleTag::Shrink, 1, 0x3}}},
      {TextShrink::None, {}},
  };
  UiContextMeta meta;
  for (const Case& c : cases) {
    TextRawProps props;
    props.shrink = c.shrink;
    TextRaw t(std::move(props));
    RuleSink sink;
    t.size_rules(meta, sink);
    EXPECT_EQ(sink.got, c.want) << static_cast<int>(c.shrink);
  }
  EXPECT_EQ(TextRaw(TextRawProps{}).node.interest(), 0);
  EXPECT_EQ(TextRaw::from_ui_str("a").node.interest(), 0x14);
}

TEST_F(TextRawTest, PrepareCapturesOncePerInitialisationAndFollowsScaleWithoutCapturing) {
  UiContextData ctx(400, 100, 1);
  TextRaw t = TextRaw::from_ui_str("Knock");
  provide_text_size(ctx.meta, 20);
  t.prepare(ctx);
  EXPECT_EQ(t.st.style.font_size, 20);  // the theme's, not the placeholder
  EXPECT_EQ(t.st.text.para.style.px_em, 20);
  EXPECT_EQ(t.st.text.para.text, "Knock");

  // A theme value changed without a change bit: nothing is captured.
  provide_text_size(ctx.meta, 24);
  t.prepare(ctx);
  EXPECT_EQ(t.st.style.font_size, 20);

  // A theme change captures again.
  ctx.meta.changes = kChangedTheme;
  t.prepare(ctx);
  EXPECT_EQ(t.st.style.font_size, 24);
  ctx.meta.changes = 0;

  // So does a style message, as a broadcast or sent to the label.
  provide_text_size(ctx.meta, 28);
  TextStyleChanged changed;
  t.broadcast_message(AnyRef::of(changed));
  t.prepare(ctx);
  EXPECT_EQ(t.st.style.font_size, 28);

  // A scale of its own (no change bit): the paragraph is rebuilt at the new pixel size from the kept style.
  provide_text_size(ctx.meta, 30);
  ctx.meta.scale = 2;
  t.prepare(ctx);
  EXPECT_EQ(t.st.style.font_size, 28);
  EXPECT_EQ(t.st.text.para.style.px_em, 56);
}

TEST_F(TextRawTest, InstallingTheTextDropsUncommonBreaksWhenAskedAndASelectionOfAnotherText) {
  struct Case {
    const char* text;
    const char* stored;
  } cases[] = {{"a\r\nb", "a\nb"}, {"\u2028", ""}, {"plain", "plain"}};
  for (const Case& c : cases) {
    UiContextData ctx(400, 100, 1);
    TextRaw t = label(c.text);
    t.st.text.para.rp_uncommon_chars = true;
    t.prepare(ctx);
    EXPECT_EQ(t.st.text.para.text, c.stored) << c.text;
  }

  // The same text installed again keeps the selection; another text clears it.
  UiContextData ctx(400, 100, 1);
  TextRaw t = label("a longer text");
  t.prepare(ctx);
  TextStyleChanged changed;
  for (const char* next : {"a longer text", "short"}) {
    t.st.select_start = {2};
    t.st.selection = ParaTextPos{12};
    t.st.selections = {{0, 0, 40}};
    t.props.text = UiStr(next);
    t.on_message(AnyRef::of(changed));
    t.prepare(ctx);
    const bool kept = std::string(next) == "a longer text";
    EXPECT_EQ(t.st.selection.has_value(), kept) << next;
    EXPECT_EQ(t.st.selections.empty(), !kept) << next;
    EXPECT_EQ(t.st.select_start.bytes, kept ? 2u : 0u) << next;
  }
}

TEST_F(TextRawTest, AOneLineTextIsShapedOnceForEveryWiderLimit) {
  UiContextData ctx(400, 100, 1);
  TextRaw t = label("tiles");
  t.prepare(ctx);
  const UiLayoutInfo a = t.measure({{0, 0}, 100, kUnbounded}, ctx.meta);
  const UiLayoutInfo b = t.measure({{0, 0}, 150, kUnbounded}, ctx.meta);
  const UiLayoutInfo c = t.measure({{0, 0}, kUnbounded, kUnbounded}, ctx.meta);
  EXPECT_EQ(t.st.para_lay_cache.lay_cache.cache.len(), 1u);  // one layout served all three
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);
  EXPECT_GT(a.width, 10);
  EXPECT_LT(a.width, 100);
}

TEST_F(TextRawTest, CaretWidthsFollowTheDevicePixelSizeAndSitOnWholePixels) {
  struct Case {
    float size, scale, device_width;
  } cases[] = {{13, 1, 1}, {13, 2, 1.625f}, {8, 1, 0.5f}, {20, 2, 2.5f}, {16, 1, 1}, {15.9f, 1, 1}};
  for (const Case& c : cases) {
    UiContextData ctx(400, 100, c.scale);
    ctx.meta.scale = c.scale;
    TextRaw t = label("", c.size);
    t.prepare(ctx);
    t.st.rect = {10.3f, 20.2f, 200, 60};
    const Rect r = t.caret_rect(0, ctx.meta);
    EXPECT_FLOAT_EQ((r.right - r.left) * c.scale, c.device_width) << c.size << " @" << c.scale;
    EXPECT_FLOAT_EQ(r.left * c.scale, std::round(r.left * c.scale)) << c.size << " @" << c.scale;
    EXPECT_FLOAT_EQ(r.top * c.scale, std::round(r.top * c.scale)) << c.size << " @" << c.scale;
    EXPECT_FLOAT_EQ(r.bottom - r.top, c.size);
  }
}

TEST_F(TextRawTest, TheSelectionBandsTopAndBottomLandOnWholeDevicePixelsAndNothingOutsideTheClipIsRecorded) {
  for (float scale : {1.0f, 2.0f}) {
    UiContextData ctx(800, 400, scale);
    TextRaw t = label("select me please", 13);
    t.prepare(ctx);  // installs the text: a selection set before would be dropped with the old (empty) one
    t.st.selection = ParaTextPos{6};
    t.st.selections = {{0.3f, 0, 40.7f}};
    ctx.begin_render_step();
    run_passes(t, {10.3f, 20.45f, 190.2f, 60}, ctx);
    const uint32_t band = ctx.meta.get<UiTheme>().text_selection.packed();
    int corners = 0;
    for (const ColorVertex& v : ctx.render_buffers.colored) {
      if (v.color != band) continue;
      ++corners;
      EXPECT_FLOAT_EQ(v.y * scale, std::round(v.y * scale)) << scale;
    }
    EXPECT_GE(corners, 4) << scale;
  }

  UiContextData ctx(200, 100, 1);
  TextRaw t = label("far below", 13);
  t.prepare(ctx);
  t.st.selection = ParaTextPos{3};
  t.st.selections = {{0, 0, 30}};
  ctx.begin_render_step();
  const size_t colored = ctx.render_buffers.colored.size(), textured = ctx.render_buffers.textured.size();
  run_passes(t, {0, 150, 100, 180}, ctx);
  EXPECT_EQ(ctx.render_buffers.colored.size(), colored);
  EXPECT_EQ(ctx.render_buffers.textured.size(), textured);
}

// A two-line label of three lines' text, cut with an ellipsis, with a selection on its first line.
TEST_F(TextRawTest, AWrappedLabelEndsInAnEllipsisAndDrawsNothingBelowItsPlacedHeight) {
  constexpr uint32_t kW = 200, kH = 90;
  constexpr float kBox = 160;
  testing::OffscreenWindow w(kW, kH);
  TextRawProps props = TextRaw::props_of(
      UiStr("Knock rows of tiles down again and again until every tile in the row has fallen over"));
  auto style = std::make_unique<TextStyleSC>();
  style->color_value = Color{0, 0, 0, 255};
  style->font_size_value = 16;
  props.style = std::move(style);
  props.max_line = 2;
  props.text_overflow = TextOverflow::Ellipsis;
  TextRaw t(std::move(props));
  UiLayoutInfo measured;
  ASSERT_TRUE(w.render([&](UiContextData& ctx) {
    t.prepare(ctx);
    t.st.selection = ParaTextPos{5};
    t.st.selections = {{0, 0, 40}};
    measured = t.measure({{0, 0}, kBox, kUnbounded}, ctx.meta);
    run_passes(t, {0, 0, kBox, measured.height}, ctx);
  }));
  w.save_test_frame();
  EXPECT_TRUE(kgpu::testing::take_validation_messages().empty());
  EXPECT_EQ(measured.height, 48);  // two lines of 24: the line limit bounds the measured height
  ASSERT_TRUE(t.st.text.info.ellipsis);
  ASSERT_TRUE(t.st.text.trunc.truncated);

  auto ink = [](kgpu::testing::Rgba p) { return p[0] < 110 && p[1] < 110 && p[2] < 110; };
  auto selected = [&](kgpu::testing::Rgba p) { return p[2] > p[0] + 30 && !(p[0] < 110 && p[1] < 110); };
  auto count = [&](float x0, float y0, float x1, float y1, auto pred) {
    int n = 0;
    for (auto y = static_cast<uint32_t>(y0); y < std::min<float>(y1, kH); ++y) {
      for (auto x = static_cast<uint32_t>(x0); x < std::min<float>(x1, kW); ++x) n += pred(w.pixel(x, y));
    }
    return n;
  };
  EXPECT_GT(count(0, 0, kBox, 24, ink), 20);    // the first line
  EXPECT_GT(count(0, 24, kBox, 48, ink), 20);   // the kept part of the second
  EXPECT_EQ(count(0, 48, kW, kH, ink), 0);      // nothing below the placed height
  EXPECT_EQ(count(kBox, 0, kW, kH, ink), 0);    // nor right of the box
  const float dots = t.st.text.trunc.ellipsis_x;
  EXPECT_GE(count(dots, 24, dots + t.st.text.width + 1, 48, ink), 3);  // the symbol after the kept text
  EXPECT_EQ(count(dots + t.st.text.width + 2, 24, kBox, 48, ink), 0);

  // The band: under the first 40 px of the first line, from the half leading (4) for the font size (16).
  EXPECT_GT(count(0, 4, 40, 20, selected), 40);
  EXPECT_EQ(count(0, 0, kBox, 4, selected), 0);
  EXPECT_EQ(count(0, 20, kBox, kH, selected), 0);
  EXPECT_EQ(count(41, 0, kBox, kH, selected), 0);
}

struct NoAncestors final : UiWidgetAncestors {
  size_t total() const override { return 0; }
  UiWidget& at(size_t) const override { std::abort(); }
};

// A label laid out in a record-only context, driven by the events a window would deliver.
struct SelectionFixture {
  testing::FakeAppEventSink sink;
  UiContext ctx{400, 200, 1};
  UiNode root = UiNode::create();
  TextRaw t;

  explicit SelectionFixture(TextRaw label, float width = 120) : t(std::move(label)) {
    t.node.cell().parent = root.v;
    t.prepare(ctx);
    const UiLayoutInfo size = t.measure({{0, 0}, width, kUnbounded}, ctx.meta);
    ctx.begin_render_step();
    run_passes(t, {0, 0, width, size.height}, ctx);
  }
  uint8_t send(WidgetEventItem item) {
    NoAncestors none;
    return t.on_event(BoxedWidgetEvent{std::move(item), std::nullopt, 0}, none, ctx).code;
  }
  uint8_t key(KeyCode code, uint32_t mods) {
    auto e = std::make_shared<KeyboardEvent>();
    e->physical = PhysicalKey::from_code(code);
    e->modifiers.state = e->pressed_modifiers.state = mods;
    return send(WidgetEventItem::make<15>(e));
  }
  uint8_t gesture(GestureKind kind, PointF at = {}) {
    auto g = std::make_shared<RecognizedGesture>(RecognizedGesture{.ty = std::move(kind), .position = at});
    return send(WidgetEventItem::make<13>(GestureEvent{g, 0}));
  }
  std::optional<std::pair<uint32_t, uint32_t>> range() const {
    if (!t.st.selection) return std::nullopt;
    const uint32_t a = t.st.select_start.bytes, b = t.st.selection->bytes;
    return std::pair{std::min(a, b), std::max(a, b)};
  }
};

TEST_F(TextRawTest, SelectionFollowsClicksDragsAndKeysWithOneRunPerLine) {
  const std::string text = "Knock rows of tiles down again and again";
  SelectionFixture f(label(text));
  const auto& para = f.t.st.text.para;
  ASSERT_GE(para.paras[0].lines.size(), 3u);

  // Ctrl+A (the command bit on Linux): everything, one run per line, each at its line's top.
  EXPECT_EQ(f.key(KeyCode::KeyA, kModSuper), 1);
  EXPECT_EQ(f.range(), (std::pair<uint32_t, uint32_t>{0, text.size()}));
  ASSERT_EQ(f.t.st.selections.size(), para.paras[0].lines.size());
  for (size_t i = 0; i < f.t.st.selections.size(); ++i) {
    EXPECT_EQ(f.t.st.selections[i].top, para.paras[0].lines[i].top) << i;
  }
  UiContextMeta meta;
  f.t.apply_context(meta, ContextPhase::Render);
  EXPECT_NE(meta.find<IsAnyWgSelecting>(), nullptr);  // the subtree learns that a text is selecting
  EXPECT_EQ(f.key(KeyCode::Escape, 0), 1);
  EXPECT_FALSE(f.range());
  UiContextMeta after;
  f.t.apply_context(after, ContextPhase::Render);
  EXPECT_EQ(after.find<IsAnyWgSelecting>(), nullptr);
  EXPECT_TRUE(f.t.st.selections.empty());

  // A double click selects the word under the pointer, a third click again; a fourth is a plain click.
  const PointF on_rows{para.caret_pos(8).first, 12};  // inside "rows", on the first line
  for (uint16_t taps : {1, 2}) {
    f.gesture(gesture::RawTap{taps, on_rows});
    EXPECT_EQ(f.range(), (std::pair<uint32_t, uint32_t>{6, 10})) << taps;
  }
  f.gesture(gesture::RawTap{3, on_rows});
  EXPECT_FALSE(f.range());
  const uint32_t anchor = f.t.st.select_start.bytes;
  EXPECT_GE(anchor, 6u);
  EXPECT_LE(anchor, 10u);

  // A drag from the first line into the second: the selection extends, in two runs on two lines.
  f.gesture(gesture::RawDragStart{{DragSample{{1, 12}, 1}}});
  f.gesture(gesture::RawDrag{{DragSample{{1, 12}, 1}, DragSample{{30, 36}, 2}}});
  ASSERT_TRUE(f.range());
  EXPECT_EQ(f.range()->first, 0u);
  EXPECT_GT(f.range()->second, para.paras[0].lines[1].cluster);
  ASSERT_EQ(f.t.st.selections.size(), 2u);
  EXPECT_LT(f.t.st.selections[0].top, f.t.st.selections[1].top);

  // A long press by touch selects the word under the finger.
  auto press = std::make_shared<RecognizedGesture>(
      RecognizedGesture{.ty = gesture::LongTap{on_rows}, .device_ty = 2, .position = on_rows});
  EXPECT_EQ(f.send(WidgetEventItem::make<13>(GestureEvent{press, 0})), 1);
  EXPECT_EQ(f.range(), (std::pair<uint32_t, uint32_t>{6, 10}));

  // Losing the focus clears it.
  EXPECT_EQ(f.send(WidgetEventItem::make<16>(false)), 0);
  EXPECT_FALSE(f.range());
}

TEST_F(TextRawTest, SelectionEndsStayOnCharacterStartsAndStopAtTheKeptText) {
  SelectionFixture f(label("a\u00e9 b"));
  f.t.st.select_start = {2};  // inside the two bytes of the accented letter
  f.t.select_to(99, f.ctx.meta);
  EXPECT_EQ(f.range(), (std::pair<uint32_t, uint32_t>{1, 5}));

  TextRawProps props = TextRaw::props_of(UiStr("A label far too long to fit on the one line it may use"));
  props.max_line = 1;
  props.text_overflow = TextOverflow::Ellipsis;
  SelectionFixture cut(TextRaw(std::move(props)));
  ASSERT_TRUE(cut.t.st.text.info.ellipsis);
  cut.key(KeyCode::KeyA, kModSuper);
  ASSERT_FALSE(cut.t.st.selections.empty());
  for (const SelectionRun& run : cut.t.st.selections) EXPECT_LE(run.right, cut.t.st.text.trunc.ellipsis_x + 0.5f);
}

}  // namespace
}  // namespace kgui
