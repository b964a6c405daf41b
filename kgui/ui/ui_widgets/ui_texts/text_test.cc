#include "kgui/ui/ui_widgets/ui_texts/text.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/clipboard_without_video.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/testing/x_child.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/text/font/native_font/shaped_run_count.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_widget/style_changed.h"
#include "kgui/ui/ui_widgets/ui_texts/text_selector/text_selector.h"
#include "klib/testing/skip_unavailable.h"

namespace kgui::text_test {
namespace {

using kgui::testing::run_passes;

constexpr uint16_t kDirtyTree = UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED;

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
  StyleChanged changed;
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
  StyleChanged changed;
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
  const uint64_t shaped = shaped_run_count();
  const UiLayoutInfo a = t.measure({{0, 0}, 100, kUnbounded}, ctx.meta);
  const UiLayoutInfo b = t.measure({{0, 0}, 150, kUnbounded}, ctx.meta);
  const UiLayoutInfo c = t.measure({{0, 0}, kUnbounded, kUnbounded}, ctx.meta);
  EXPECT_EQ(shaped_run_count() - shaped, 1u);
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
  TextRawProps props =
      TextRaw::props_of(UiStr("Knock rows of tiles down again and again until every tile in the row has fallen over"));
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
  EXPECT_GT(count(0, 0, kBox, 24, ink), 20);   // the first line
  EXPECT_GT(count(0, 24, kBox, 48, ink), 20);  // the kept part of the second
  EXPECT_EQ(count(0, 48, kW, kH, ink), 0);     // nothing below the placed height
  EXPECT_EQ(count(kBox, 0, kW, kH, ink), 0);   // nor right of the box
  const float dots = t.st.text.trunc.ellipsis_x;
  EXPECT_GE(count(dots, 24, dots + t.st.text.width + 1, 48, ink), 3);  // the symbol after the kept text
  EXPECT_EQ(count(dots + t.st.text.width + 2, 24, kBox, 48, ink), 0);

  // The band: under the first 40 px of the first line, from the half leading (4) for the font size (16).
  EXPECT_GT(count(0, 4, 40, 20, selected), 40);
  EXPECT_EQ(count(0, 0, kBox, 4, selected), 0);
  EXPECT_EQ(count(0, 20, kBox, kH, selected), 0);
  EXPECT_EQ(count(41, 0, kBox, kH, selected), 0);
}

// The ancestors of an event's target, from the root down.
struct Chain final : UiWidgetAncestors {
  std::vector<UiWidget*> from_root;
  explicit Chain(std::vector<UiWidget*> widgets = {}) : from_root(std::move(widgets)) {}
  size_t total() const override { return from_root.size(); }
  UiWidget& at(size_t i) const override { return *from_root[i]; }
};

// Lays `t` out `width` wide in `ctx` as a child of `parent`, the five passes run once.
void lay_out(TextRaw& t, UiContext& ctx, const UiNode& parent, float width) {
  t.node.cell().set_parent(parent.v);
  t.prepare(ctx);
  const UiLayoutInfo size = t.measure({{0, 0}, width, kUnbounded}, ctx.meta);
  ctx.begin_render_step();
  run_passes(t, {0, 0, width, size.height}, ctx);
}

WidgetEventCode send_to(UiWidget& w, UiContext& ctx, WidgetEventItem item, std::vector<UiWidget*> ancestors = {}) {
  Chain chain(std::move(ancestors));
  return w.on_event(BoxedWidgetEvent{std::move(item), std::nullopt, 0}, chain, ctx).code;
}

WidgetEventItem gesture_item(GestureKind kind, PointF at = {}, uint8_t device = 0) {
  auto g = std::make_shared<RecognizedGesture>(
      RecognizedGesture{.ty = std::move(kind), .device_ty = device, .position = at});
  return WidgetEventItem::make<WidgetEventKind::Gesture>(GestureEvent{g, 0});
}

WidgetEventItem key_item(KeyCode code, uint32_t mods) {
  auto e = std::make_shared<KeyboardEvent>();
  e->physical = PhysicalKey::from_code(code);
  e->modifiers.state = e->pressed_modifiers.state = mods;
  return WidgetEventItem::make<WidgetEventKind::Key>(e);
}

// A label laid out in a record-only context, driven by the events a window would deliver.
struct SelectionFixture {
  testing::FakeAppEventSink sink;
  UiContext ctx{400, 200, 1};
  UiNode root = UiNode::create();
  TextRaw t;

  explicit SelectionFixture(TextRaw label, float width = 120) : t(std::move(label)) { lay_out(t, ctx, root, width); }
  WidgetEventCode send(WidgetEventItem item) { return send_to(t, ctx, std::move(item)); }
  WidgetEventCode key(KeyCode code, uint32_t mods) { return send(key_item(code, mods)); }
  WidgetEventCode gesture(GestureKind kind, PointF at = {}) { return send(gesture_item(std::move(kind), at)); }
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
  EXPECT_EQ(f.key(KeyCode::KeyA, kModSuper), WidgetEventCode::Stop);
  EXPECT_EQ(f.range(), (std::pair<uint32_t, uint32_t>{0, text.size()}));
  ASSERT_EQ(f.t.st.selections.size(), para.paras[0].lines.size());
  for (size_t i = 0; i < f.t.st.selections.size(); ++i) {
    EXPECT_EQ(f.t.st.selections[i].top, para.paras[0].lines[i].top) << i;
  }
  UiContextMeta meta;
  f.t.apply_context(meta, ContextPhase::Render);
  EXPECT_NE(meta.find<IsAnyWgSelecting>(), nullptr);  // the subtree learns that a text is selecting
  EXPECT_EQ(f.key(KeyCode::Escape, 0), WidgetEventCode::Stop);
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
  EXPECT_EQ(f.send(gesture_item(gesture::LongTap{on_rows}, on_rows, 2)), WidgetEventCode::Stop);
  EXPECT_EQ(f.range(), (std::pair<uint32_t, uint32_t>{6, 10}));

  // Losing the focus clears it.
  EXPECT_EQ(f.send(WidgetEventItem::make<WidgetEventKind::Focus>(false)), WidgetEventCode::Proceed);
  EXPECT_FALSE(f.range());
}

// From a Latin letter into a right-to-left word: the selected glyphs are not side by side on screen (the word's
// last letter, unselected, lies between), so two runs on the one line, in screen order.
TEST_F(TextRawTest, RunsOfASelectionIntoARightToLeftWordFollowTheScreen) {
  for (const char* text : {"abc \u05E9\u05DC\u05D5\u05DD def", "abc \u0645\u0631\u062D\u0628\u0627 def"}) {
    SelectionFixture f(label(text), 300);
    f.t.st.select_start.bytes = 2;
    f.t.select_to(4 + 6, f.ctx.meta);  // "c " and the word's first three letters
    const std::vector<SelectionRun>& runs = f.t.st.selections;
    ASSERT_EQ(runs.size(), 2u) << text;
    EXPECT_NEAR(runs[0].left, f.t.st.text.para.caret_pos(2).first, 0.5f) << text;
    EXPECT_LT(runs[0].right + 1, runs[1].left) << text;
    EXPECT_EQ(runs[0].top, runs[1].top) << text;
  }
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

TEST_F(TextRawTest, PlainLabelsAreNotSelectableAndFollowTheLanguage) {
  UiContextData ctx(400, 100, 1);
  auto lookup = [](std::string_view copy) {
    auto l = std::make_shared<TextLookup>();
    l->insert(44, {copy});
    return l;
  };
  ctx.meta.text_lookup = lookup("Copy");
  TextRaw t = TextRaw::from_tr_id(44);
  EXPECT_FALSE(t.is_selectable());
  EXPECT_EQ(t.node.interest(), 0);
  EXPECT_EQ(t.as_selectable_text(), &t);
  t.prepare(ctx);
  EXPECT_EQ(t.st.text.para.text, "Copy");
  ctx.meta.text_lookup = lookup("Kopieren");
  t.prepare(ctx);  // no change reported: the text stays
  EXPECT_EQ(t.st.text.para.text, "Copy");
  ctx.meta.changes = kChangedLanguage;
  t.prepare(ctx);
  EXPECT_EQ(t.st.text.para.text, "Kopieren");
  EXPECT_TRUE(TextRaw::from_lc_key(LcText{44, {}}).is_selectable());
}

// The marked letters are laid out bolder, and their colour is resolved against the theme at each
// initialisation.
TEST_F(TextRawTest, AMarkedTextHandsItsPiecesAndThemeColourToTheParagraph) {
  UiContextData ctx(400, 100, 1);
  TextRawProps props;
  props.text = TextWgText1ColorMarker{.bolder = true, .color = ThemeColor::fg(), .text = "domino", .pieces = {{0, 3}}};
  TextRaw t(std::move(props));
  auto marker_color = [&] { return std::get<TextParaStylerColorsMarkerRaw>(t.st.text.para.styler).color; };
  t.prepare(ctx);
  EXPECT_EQ(marker_color(), UiTheme::of(ThemeType::Light).base_color.fg);
  t.measure({{0, 0}, 300, kUnbounded}, ctx.meta);
  const std::vector<Piece>& pieces = t.st.text.para.paras[0].f.pieces;
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].str_len, 3u);
  EXPECT_GT(static_cast<int>(pieces[0].font.weight), static_cast<int>(pieces[1].font.weight));
  EXPECT_EQ(pieces[0].color, UiTheme::of(ThemeType::Light).base_color.fg);
  EXPECT_EQ(pieces[1].color, std::nullopt) << "unmarked: the style's colour";
  ctx.meta.replace_root_theme(UiTheme::of(ThemeType::Dark));
  t.prepare(ctx);
  EXPECT_EQ(marker_color(), UiTheme::of(ThemeType::Dark).base_color.fg);
  EXPECT_EQ(t.st.text.para.text, "domino");
  // Laid out again, the marked piece takes the new theme's colour.
  t.measure({{0, 0}, 300, kUnbounded}, ctx.meta);
  ASSERT_EQ(t.st.text.para.paras[0].f.pieces.size(), 2u);
  EXPECT_EQ(t.st.text.para.paras[0].f.pieces[0].color, UiTheme::of(ThemeType::Dark).base_color.fg);
}

TEST_F(TextRawTest, TheSelectableTextInterface) {
  SelectionFixture f(label("alpha beta\ngamma"), 300);
  const auto& para = f.t.st.text.para;
  const float line2 = 36;  // inside the second line (24 high)
  const Offset on_beta{para.caret_pos(8).first, 12}, on_gamma{para.caret_pos(13).first, line2};
  struct Case {
    Offset at;
    bool word;
    std::optional<TextRange> want;
  } cases[] = {
      {on_beta, true, TextRange{6, 10}},
      {on_beta, false, TextRange{0, 10}},  // the paragraph ends before the line feed
      {on_gamma, true, TextRange{11, 16}},
      {on_gamma, false, TextRange{11, 16}},
  };
  for (const Case& c : cases) {
    f.t.clear_selection();
    EXPECT_EQ(f.t.select_at_point(f.ctx.meta, c.at, c.word), c.want) << c.at.x << "," << c.at.y << " " << c.word;
    EXPECT_EQ(f.range(), c.want);
  }
  f.t.set_selection(std::nullopt, f.ctx.meta);
  EXPECT_FALSE(f.range());
  f.t.set_selection(std::pair{10u, 2u}, f.ctx.meta);
  EXPECT_EQ(f.range(), (std::pair<uint32_t, uint32_t>{2, 10}));

  SelectionFixture accented(label("a\u00e9 b"));
  std::string got;
  SelectTextSink sink([&](SelectTextPiece p) { p.write_to(got); });
  accented.t.collect_text(99, 2, sink);  // past the end is the end; inside the accented letter its start
  EXPECT_EQ(got, "\u00e9 b");
  EXPECT_EQ(accented.t.text_len(), 5u);
}

// Without a dictionary the segments are one per ideograph, but a run of one script is the word: the ideographs from any
// of them, the katakana, the hiragana.
TEST_F(TextRawTest, TheWordAtAPointInJapaneseTextIsARunOfOneScript) {
  const std::string text = "\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8\u3067\u3059";  // 日本語テキストです
  SelectionFixture f(label(text), 300);
  const auto& para = f.t.st.text.para;
  ASSERT_EQ(para.paras[0].lines.size(), 1u);
  // The middle of the character that starts at byte o.
  auto middle = [&](uint32_t o) { return Offset{(para.caret_pos(o).first + para.caret_pos(o + 3).first) / 2, 12}; };
  struct Case {
    uint32_t at;
    TextRange want;
  } cases[] = {
      {0, TextRange{0, 9}},     // 日 of 日本語
      {3, TextRange{0, 9}},     // 本
      {12, TextRange{9, 21}},   // キ of テキスト
      {21, TextRange{21, 27}},  // で of です
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    f.t.clear_selection();
    EXPECT_EQ(f.t.select_at_point(f.ctx.meta, middle(c.at), true), c.want);
    EXPECT_EQ(f.range(), c.want);
  }
}

TEST_F(TextRawTest, TheCharacterUnderAPointStopsAtTheKeptTextOfACutLine) {
  TextRawProps props = TextRaw::props_of(UiStr("A label far too long to fit on the one line it may use"));
  props.max_line = 1;
  props.text_overflow = TextOverflow::Ellipsis;
  SelectionFixture f(TextRaw(std::move(props)));
  ASSERT_TRUE(f.t.st.text.info.ellipsis);
  const uint32_t kept = f.t.st.text.info.kept_end;
  EXPECT_EQ(f.t.index_range_at_point(f.ctx.meta, {1, 8}), (TextRange{0, 1}));
  // Beyond the visible width, over the symbol and outside the widget: the last kept character.
  for (float x : {118.0f, 200.0f, 5000.0f}) {
    EXPECT_EQ(f.t.index_range_at_point(f.ctx.meta, {x, 8}), (TextRange{kept - 1, kept})) << x;
  }
  SelectionFixture empty(label(""));
  EXPECT_EQ(empty.t.index_range_at_point(empty.ctx.meta, {1, 1}), std::nullopt);
}

// A long press shows the handles and the "Copy" bar over the word; the handles drag the selection's ends; "Copy"
// keeps the bar; a tap elsewhere dismisses it and clears the selection.
TEST_F(TextRawTest, TheSelectorShowsOnALongPressAndDrivesTheSelection) {
  const std::string text = "Knock rows of tiles down again and again";
  testing::ClipboardWithoutVideo cb;
  UiContext& ctx = cb.tree.ctx();
  TextRaw t = label(text);
  lay_out(t, ctx, cb.tree.root().node, 120);
  const auto& para = t.st.text.para;
  ASSERT_GT(para.paras[0].lines[1].cluster, 13u);  // "Knock rows of" on the first line
  EXPECT_EQ(t.children().len(), 0u);
  auto caret_x = [&](uint32_t i) { return t.st.rect.left + para.caret_pos(i).first; };

  const PointF on_rows{caret_x(8), 12};
  t.node.cell().status.store(0);
  EXPECT_EQ(send_to(t, ctx, gesture_item(gesture::LongTap{on_rows}, on_rows, 2)), WidgetEventCode::Stop);
  ASSERT_EQ(t.children().len(), 1u);
  TextSelector* sel = t.children().get_mut(0).as_any().downcast<TextSelector>();
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(t.node.status() & kDirtyTree, kDirtyTree);
  SelectorHandle* h = sel->parts.handles;
  EXPECT_FLOAT_EQ(h[0].st.hited_bottom_center.x, caret_x(6));
  EXPECT_FLOAT_EQ(h[1].st.hited_bottom_center.x, caret_x(10));
  const float line_bottom = h[0].st.hited_bottom_center.y;
  EXPECT_FLOAT_EQ(line_bottom, 4 + 16);  // half leading + font size
  EXPECT_FLOAT_EQ(h[0].st.hited.right - h[0].st.hited.left, 2);

  ctx.begin_render_step();
  run_passes(t, t.st.rect, ctx);
  EXPECT_NE(sel->node.cell().row, t.node.cell().row);  // an overlay row of its own
  EXPECT_EQ(sel->node.cell().rect.reactive, (Rect{0, 0, 800, 600}));

  auto range = [&] {
    return std::pair{std::min(t.st.select_start.bytes, t.st.selection->bytes),
                     std::max(t.st.select_start.bytes, t.st.selection->bytes)};
  };
  const std::vector<UiWidget*> to_handle{&t, sel};
  // The first handle dragged to the text's start, then past the second handle's end: the ends swap, and the
  // second handle stays where it was.
  EXPECT_EQ(
      send_to(h[0], ctx, gesture_item(gesture::RawDragStart{{DragSample{{caret_x(6), line_bottom}, 1}}}), to_handle),
      WidgetEventCode::Capture);
  send_to(h[0], ctx, gesture_item(gesture::RawDrag{{DragSample{{caret_x(0), line_bottom}, 2}}}), to_handle);
  EXPECT_EQ(range(), (std::pair<uint32_t, uint32_t>{0, 10}));
  EXPECT_FLOAT_EQ(h[0].st.hited_bottom_center.x, caret_x(0));
  const Rect second = h[1].st.hited;
  send_to(h[0], ctx, gesture_item(gesture::RawDrag{{DragSample{{caret_x(12), line_bottom}, 3}}}), to_handle);
  EXPECT_EQ(range(), (std::pair<uint32_t, uint32_t>{10, 12}));
  EXPECT_EQ(h[1].st.hited, second);
  EXPECT_FLOAT_EQ(h[0].st.hited_bottom_center.x, caret_x(12));
  send_to(h[0], ctx, gesture_item(gesture::RawDragEnd{{caret_x(12), line_bottom}}, {caret_x(0), line_bottom}),
          to_handle);
  EXPECT_FALSE(h[0].st.drag_start);

  // "Copy": the clipboard is asked (and, without video, reports that it cannot); the bar stays.
  ctx.begin_render_step();
  run_passes(t, t.st.rect, ctx);
  const Rect copy = sel->parts.options.texts.items[0].node.cell().rect.reactive;
  ASSERT_GT(copy.right, copy.left);
  cb.tree.sink.take();
  EXPECT_EQ(
      send_to(sel->parts.options, ctx, gesture_item(gesture::Tap{{(copy.left + copy.right) / 2, copy.top}}), to_handle),
      WidgetEventCode::Stop);
  cb.tree.deliver();
  EXPECT_TRUE(cb.saw_not_inited_reports(1));
  EXPECT_EQ(t.children().len(), 1u);
  EXPECT_EQ(range(), (std::pair<uint32_t, uint32_t>{10, 12}));

  // A tap on the selector elsewhere dismisses it and clears the selection.
  EXPECT_EQ(send_to(*sel, ctx, gesture_item(gesture::Tap{{400, 500}}), {&t}), WidgetEventCode::Stop);
  EXPECT_EQ(t.children().len(), 0u);
  EXPECT_FALSE(t.st.selection);

  // Shown again: the same selector. The close message hides it and keeps the selection.
  send_to(t, ctx, gesture_item(gesture::LongTap{on_rows}, on_rows, 2));
  ASSERT_EQ(t.children().len(), 1u);
  EXPECT_EQ(&t.children().get_mut(0), sel);
  TextSelectorClose close;
  t.on_message(AnyRef::of(close));
  EXPECT_EQ(t.children().len(), 0u);
  EXPECT_TRUE(t.st.selection);
}

// A window root holding one label and taking taps itself, so that a tap it does not see went to a widget above.
struct LabelHost final : UiWidget {
  explicit LabelHost(TextRaw label) : text(std::move(label)) { node.add_interest(UiNodeInterest::GESTURES); }
  UiNode node = UiNode::create();
  TextRaw text;
  SelfChild kids{text};
  int taps = 0;

  std::string debug() const override { return "LabelHost"; }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return kids; }
  void prepare(UiContextData& ctx) override { visit_child_prepare(text, ctx); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override {
    visit_child_measure(text, {limits.pos, 120, kUnbounded}, meta);
    return limits;
  }
  void place(const UiWidgetRect& place, UiContextData& ctx) override {
    place_self(place, ctx);
    const Rect r{0, 0, 120, 48};
    visit_child_layout(text, r, ctx);
    visit_child_place(text, {r, r}, ctx);
  }
  void render(UiContextData& ctx) override { visit_child_render(text, ctx); }
  WidgetEventControl on_event(BoxedWidgetEvent, UiWidgetAncestors&, UiContext&) override {
    ++taps;
    return WidgetEventControl::stop();
  }
};

// Through the window's own delivery: a long press on the label shows its selector; a later tap anywhere,
// even over the label or the root, reaches the selector above them, which dismisses it.
TEST_F(TextRawTest, WhileTheSelectorIsShownATapAnywhereDismissesItAndReachesNothingBelow) {
  testing::FakeAppEventSink sink;
  UiContext ctx(800, 600, 1);
  LabelHost host(label("Knock rows of tiles down"));
  auto frame = [&] {
    StatusManager::run_status_pass(host, std::nullopt, true, ctx);
    begin_frame_reset(ctx);  // last frame's hit rectangles dropped
    ctx.begin_render_step();
    run_passes(host, {0, 0, 800, 600}, ctx);
  };
  auto tap = [&](GestureKind kind, PointF at, uint8_t device) {
    return StatusManager::dispatch_at_point(
        host, ctx, BoxedWidgetEvent{gesture_item(std::move(kind), at, device), std::nullopt, 0}, at.x, at.y,
        UiNodeInterest::GESTURES);
  };
  frame();
  const PointF on_rows{host.text.st.text.para.caret_pos(8).first, 12};
  tap(gesture::LongTap{on_rows}, on_rows, 2);
  ASSERT_EQ(host.text.children().len(), 1u);
  ASSERT_TRUE(host.text.st.selection);
  frame();
  for (PointF at : {PointF{400, 500}, PointF{5, 40}}) {  // over the root; over the label's second line
    tap(gesture::Tap{at}, at, 2);
    EXPECT_EQ(host.taps, 0) << at.x;
    EXPECT_EQ(host.text.children().len(), 0u) << at.x;
    EXPECT_FALSE(host.text.st.selection) << at.x;
    tap(gesture::LongTap{on_rows}, on_rows, 2);
    frame();
  }
  TextSelectorClose close;
  host.text.on_message(AnyRef::of(close));
  frame();
  tap(gesture::Tap{{400, 500}}, {400, 500}, 2);
  EXPECT_EQ(host.taps, 1);  // hidden: the tap reaches the root
}

// Ctrl+C under X: nothing without a selection, the selected text otherwise.
TEST_F(TextRawTest, CtrlCPutsTheSelectionOnTheX11Clipboard) {
  if (!std::getenv("DISPLAY")) return klib::testing::skip_unavailable("no X display");
  testing::expect_under_x([](testing::ChildChecks& check) {
    testing::TestTree tree;
    TextRaw t = label("Gr\u00fc\u00dfe, \u65e5\u672c");
    lay_out(t, tree.ctx(), tree.root().node, 300);
    SDL_SetClipboardText("before");
    send_to(t, tree.ctx(), key_item(KeyCode::KeyC, kModSuper));
    char* got = SDL_GetClipboardText();
    check(got && std::string(got) == "before", "no selection: the clipboard is untouched");
    SDL_free(got);
    send_to(t, tree.ctx(), key_item(KeyCode::KeyA, kModSuper));
    send_to(t, tree.ctx(), key_item(KeyCode::KeyC, kModSuper));
    got = SDL_GetClipboardText();
    check(got && std::string(got) == "Gr\u00fc\u00dfe, \u65e5\u672c", "the selection is on the clipboard");
    SDL_free(got);
  });
}

}  // namespace
}  // namespace kgui::text_test
