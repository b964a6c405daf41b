#include "kgui/ui/ui_widgets/ui_buttons/button.h"

#include <gtest/gtest.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_context/box_style.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_widget/size_rules.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace kgui::button_test {
namespace {

using Button = ButtonRaw<ButtonOnClick>;
using ButtonFull = ButtonRaw<ButtonOnClickFull>;

// A call site with no ancestors.
struct NoAncestors {
  std::vector<UiWidget*> none;
  AncestorsOver<std::vector<UiWidget*>, decltype([](UiWidget* w) -> UiWidget& { return *w; })> ancestors{none, 0};
};

BoxedWidgetEvent gesture_event(GestureKind kind) {
  auto g = std::make_shared<RecognizedGesture>(RecognizedGesture{kind});
  return BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Gesture>(GestureEvent{g})};
}
BoxedWidgetEvent focus_event(bool gained) {
  return BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Focus>(gained)};
}
BoxedWidgetEvent hover_event(bool over) {
  return BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::HoverChange>(uint8_t(over ? 0 : 1))};
}

// A button counting its clicks, made as `edit` says.
struct Counted {
  int clicks = 0;
  std::unique_ptr<Button> button;
  explicit Counted(const std::function<void(ButtonRawProps<ButtonOnClick>&)>& edit = {}) {
    ButtonRawProps<ButtonOnClick> p;
    p.on_click = [this] { ++clicks; };
    if (edit) edit(p);
    button = std::make_unique<Button>(std::move(p));
  }
};

TEST(Button, GestureOutcomes) {
  kgui::testing::FakeAppEventSink sink;
  UiContext ctx(100, 100, 1);
  NoAncestors a;
  const GestureKind tap0 = gesture::RawTap{0, {5, 5}};
  const GestureKind tap1 = gesture::RawTap{1, {5, 5}};
  enum Setup { Plain, Disabled, NoCallback, SlowTap, NoFocus, Focused };
  struct Case {
    const char* name;
    Setup setup;
    GestureKind gesture;
    WidgetEventCode code;
    int clicks;
    bool asks_focus;
  };
  using Code = WidgetEventCode;
  const Case cases[] = {
      {"first tap asks for focus", Plain, tap0, Code::Activated, 0, true},
      {"second tap of a sequence also clicks", Focused, tap1, Code::Activated, 1, false},
      {"focused: clicks at once", Focused, tap0, Code::Activated, 1, false},
      {"no_focus: clicks at once", NoFocus, tap0, Code::Activated, 1, false},
      {"slow_tap first tap", SlowTap, tap0, Code::Stop, 1, false},
      {"slow_tap second tap swallowed", SlowTap, tap1, Code::Stop, 0, false},
      {"disabled hands taps back", Disabled, tap0, Code::Proceed, 0, false},
      {"no callback hands taps back", NoCallback, tap0, Code::Proceed, 0, false},
      {"Tap swallowed", Plain, gesture::Tap{}, Code::Stop, 0, false},
      {"DoubleTap swallowed", Plain, gesture::DoubleTap{}, Code::Stop, 0, false},
      {"LongTap swallowed", Plain, gesture::LongTap{}, Code::Stop, 0, false},
      {"disabled Tap passes", Disabled, gesture::Tap{}, Code::Proceed, 0, false},
      {"no callback LongTap passes", NoCallback, gesture::LongTap{}, Code::Proceed, 0, false},
      {"SingleTap passes", Plain, gesture::SingleTap{}, Code::Proceed, 0, false},
      {"LongTapEnd passes", Plain, gesture::LongTapEnd{}, Code::Proceed, 0, false},
      {"MouseButton passes", Plain, gesture::MouseButton{}, Code::Proceed, 0, false},
      {"RawDragStart passes", Plain, gesture::RawDragStart{}, Code::Proceed, 0, false},
      {"RawDrag passes", Plain, gesture::RawDrag{}, Code::Proceed, 0, false},
      {"RawDragEnd passes", Plain, gesture::RawDragEnd{}, Code::Proceed, 0, false},
  };
  for (const Case& c : cases) {
    Counted b([&](ButtonRawProps<ButtonOnClick>& p) {
      p.disabled = c.setup == Disabled;
      p.slow_tap = c.setup == SlowTap;
      p.no_focus = c.setup == NoFocus || c.setup == SlowTap;
      if (c.setup == NoCallback) p.on_click = nullptr;
    });
    if (c.setup == Focused) b.button->node.cell().status.fetch_or(UiNodeStatus::FOCUSED);
    WidgetEventControl r = b.button->on_event(gesture_event(c.gesture), a.ancestors, ctx);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.event.has_value(), c.code == Code::Proceed) << c.name;
    EXPECT_EQ(b.clicks, c.clicks) << c.name;
    EXPECT_EQ(b.button->st.delayed_on_click, c.asks_focus) << c.name;
    EXPECT_EQ((b.button->node.status() & UiNodeStatus::FOCUS_REQUEST) != 0, c.asks_focus) << c.name;
  }
}

TEST(Button, DelayedClickFiresOnceOnFocusAndIsDisarmedByDisablingOrFocusLoss) {
  kgui::testing::FakeAppEventSink sink;
  UiContext ctx(100, 100, 1);
  NoAncestors a;
  const GestureKind tap = gesture::RawTap{0, {5, 5}};
  enum Between { Nothing, Disable, LoseFocus, TapAgain };
  struct Case {
    const char* name;
    Between between;
    int clicks;
  };
  for (const Case& c : {Case{"fires once", Nothing, 1}, Case{"disabled while armed", Disable, 0},
                        Case{"focus lost while armed", LoseFocus, 0},
                        Case{"a second tap while armed does not click twice", TapAgain, 1}}) {
    Counted b;
    Button& button = *b.button;
    button.on_event(gesture_event(tap), a.ancestors, ctx);
    ASSERT_TRUE(button.st.delayed_on_click) << c.name;
    if (c.between == Disable) button.set_disabled(true);
    if (c.between == LoseFocus) button.on_event(focus_event(false), a.ancestors, ctx);
    if (c.between == TapAgain) {
      button.node.cell().status.fetch_or(UiNodeStatus::FOCUSED);
      button.on_event(gesture_event(tap), a.ancestors, ctx);
      EXPECT_EQ(b.clicks, 0) << c.name;
    }
    EXPECT_EQ(button.on_event(focus_event(true), a.ancestors, ctx).code, WidgetEventCode::Proceed) << c.name;
    button.on_event(focus_event(true), a.ancestors, ctx);
    EXPECT_EQ(b.clicks, c.clicks) << c.name;
    EXPECT_FALSE(button.st.delayed_on_click) << c.name;
  }
}

TEST(Button, AFullHandlerMayReplaceItselfAndAPlainOneIsKept) {
  kgui::testing::FakeAppEventSink sink;
  UiContext ctx(100, 100, 1);
  NoAncestors a;
  auto first_alive = std::make_shared<int>(0);
  std::vector<std::string> calls;
  ButtonRawProps<ButtonOnClickFull> p;
  p.no_focus = true;
  p.on_click = [&calls, token = first_alive](ButtonFull& self, UiWidgetAncestors&, UiContext&) {
    calls.push_back("first");
    EXPECT_FALSE(self.props.on_click) << "taken out while it runs";
    self.props.on_click = [&calls](ButtonFull&, UiWidgetAncestors&, UiContext&) { calls.push_back("second"); };
  };
  ButtonFull full(std::move(p));
  std::weak_ptr<int> first(first_alive);
  first_alive.reset();
  full.on_event(gesture_event(gesture::RawTap{0, {1, 1}}), a.ancestors, ctx);
  EXPECT_TRUE(first.expired()) << "the replaced handler is dropped once it returned";
  full.invoke_on_click_full(a.ancestors, ctx);
  full.invoke_on_click_full(a.ancestors, ctx);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "second"}));

  Counted plain;
  plain.button->invoke_on_click();
  plain.button->invoke_on_click();
  EXPECT_EQ(plain.clicks, 2);
  EXPECT_TRUE(plain.button->props.on_click);
  EXPECT_NE(plain.button->as_any().type, full.as_any().type);
}

TEST(Button, LayoutReportsTheShadowMarginsAndMeasuresEmptyAtThePosition) {
  UiContextData ctx(400, 300, 1);
  Counted b;
  EXPECT_EQ(b.button->measure(UiLayoutInfo{{7, 9}, 100, 50}, ctx.meta), (UiLayoutInfo{{7, 9}, 0, 0}));
  struct Case {
    Rect given;
    Rect visible;
  };
  for (const Case& c : {Case{{10, 10, 110, 40}, {7, 9, 113, 45}}, Case{{10, 10, 10, 10}, {7, 9, 13, 15}}}) {
    const RectPair laid = b.button->layout(c.given, ctx);
    EXPECT_EQ(laid.taken, c.given);
    EXPECT_EQ(laid.painted, c.visible);
  }
  // Across, 2 units short is still 4 wide once grown; down, 10 short collapses to its midpoint before the move.
  EXPECT_EQ(button_shadow_rect(Rect{50, 50, 48, 40}), (Rect{47, 47, 51, 47}));
}

TEST(Button, PlacedColoursFollowTheThemeAndTheDisabledFlag) {
  UiContextData ctx(400, 300, 1);
  const UiTheme& theme = ctx.meta.get<UiTheme>();
  const Color red{200, 0, 0, 255};
  const Color blue{0, 0, 200, 255};
  struct Case {
    const char* name;
    std::optional<ThemeColor> bg;
    ButtonHoveredBg hovered;
    bool disabled;
    Color rest, hover;
  };
  const Case cases[] = {
      {"primary by default, blended to fg", std::nullopt, ButtonLerpFg{0.1f}, false, theme.pri_color,
       Color::lerp(theme.pri_color, theme.base_color.fg, 0.1f)},
      {"hovered colour", ThemeColor::val(red), ThemeColor::val(blue), false, red, blue},
      {"disabled: greyed, no hover change", ThemeColor::val(red), ThemeColor::val(blue), true,
       Color::lerp(red, theme.last_bg, 0.5f), Color::lerp(red, theme.last_bg, 0.5f)},
  };
  for (const Case& c : cases) {
    Counted b([&](ButtonRawProps<ButtonOnClick>& p) {
      p.bg = c.bg;
      p.bg_hovered = c.hovered;
      p.disabled = c.disabled;
      p.border_style =
          ButtonBorderStyle{.width = 1, .color = ThemeColor::val(red), .color_hovered = ThemeColor::val(blue)};
    });
    kgui::testing::run_passes(*b.button, Rect{0, 0, 80, 30}, ctx);
    EXPECT_EQ(b.button->st.bg_range, std::make_pair(c.rest, c.hover)) << c.name;
    EXPECT_EQ(b.button->st.bd_range, std::make_pair(red, blue)) << c.name << ": a border is never greyed";
    EXPECT_EQ(b.button->st.theme_shadow, theme.shadow);
    EXPECT_EQ(b.button->st.track_ofs, (Offset{0.5f, 0.5f})) << "the fill is inset by half the border";
  }
  Counted zero([](ButtonRawProps<ButtonOnClick>& p) { p.border_style = ButtonBorderStyle{.width = 0}; });
  EXPECT_FALSE(zero.button->props.border_style) << "a width-0 border is no border";
}

TEST(Button, ContentTextStyle) {
  UiContextData ctx(400, 300, 1);
  const UiTheme root = ctx.meta.get<UiTheme>();
  const Color white{255, 255, 255, 255};
  struct Case {
    const char* name;
    std::optional<ThemeColor> fg;
    bool disabled;
    uint8_t size_class;
    bool pushed;
    Color color;
    float size;
  };
  const Case cases[] = {
      {"no fg: inherited", std::nullopt, false, 0, false, root.text.color, root.text.font_size},
      {"white bold 11", ThemeColor::val(white), false, 0, true, white, 11},
      {"size class 2: 13", ThemeColor::val(white), false, 2, true, white, 13},
      {"size class 1: 11", ThemeColor::val(white), false, 1, true, white, 11},
      {"disabled: half blend", ThemeColor::val(white), true, 0, true, Color::lerp(white, root.last_bg, 0.5f), 11},
  };
  for (const Case& c : cases) {
    const size_t mark = ctx.meta.push_log_len();
    ctx.meta.provide(UiSizeClass{.set = c.size_class});
    auto [probe_box, probe] = kgui::testing::boxed_theme_probe();
    ButtonRawProps<ButtonOnClick> p;
    p.fg = c.fg;
    p.disabled = c.disabled;
    p.child = std::move(probe_box);
    Button button(std::move(p));
    kgui::testing::run_passes(button, Rect{0, 0, 80, 30}, ctx);
    ASSERT_FALSE(probe->seen.empty());
    const TextStyle& t = probe->seen.back().second.text;
    EXPECT_EQ(t.color, c.color) << c.name;
    EXPECT_EQ(t.font_size, c.size) << c.name;
    EXPECT_EQ(t.font_weight >= FontWeight::Bold, c.pushed || root.text.font_weight >= FontWeight::Bold) << c.name;
    EXPECT_EQ(ctx.meta.push_log_len(), mark + 1) << c.name;
    ctx.meta.truncate_provided(mark);
  }
  // A theme whose text already has the colour in bold: nothing pushed, the size stays as inherited.
  UiTheme bold = root;
  bold.text.font_weight = FontWeight::Bold;
  bold.text.font_size = 17;
  ctx.meta.provide(bold);
  ctx.meta.provide(UiSizeClass{.set = 2});
  ButtonRawProps<ButtonOnClick> p;
  p.fg = ThemeColor::val(bold.text.color);
  Button button(std::move(p));
  const size_t before = ctx.meta.push_log_len();
  button.apply_context(ctx.meta, ContextPhase::Render);
  EXPECT_EQ(ctx.meta.push_log_len(), before);
}

// A placed and rendered button whose node no longer has a layout pending, as after a window's frame.
struct Rendered {
  kgui::testing::FakeAppEventSink sink;
  UiContext ctx;
  NoAncestors a;
  Button button;
  Rendered(Rect rect, float radius, uint32_t w = 400, uint32_t h = 300)
      : ctx(w, h, 1), button([&] {
          ButtonRawProps<ButtonOnClick> p;
          p.border_radius = radius;
          p.on_click = [] {};
          p.border_style = ButtonBorderStyle{
              .width = 1, .color = ThemeColor::val({0, 0, 0, 255}), .color_hovered = ThemeColor::val({0, 0, 255, 255})};
          return p;
        }()) {
    frame(rect);
  }
  void frame(Rect rect) {
    ctx.begin_render_step();
    kgui::testing::run_passes(button, rect, ctx);
    button.node.cell().status.fetch_and(~(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED));
  }
  Color colour_at(const CtxVertexsBufId& id) const {
    const uint32_t c = ctx.render_buffers.colored.at(id.start).color;
    return Color{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
  }
};

TEST(ButtonRender, ShadowFormByButtonSize) {
  // m = 2 x (3 + 3 + 1) = 14 at scale 1 and radius 3.
  struct Case {
    Rect rect;
    bool v4;
  };
  for (const Case& c : {Case{{0, 0, 12, 12}, false}, Case{{0, 0, 16, 16}, true}, Case{{0, 0, 100, 14}, false},
                        Case{{0, 0, 14, 40}, true}}) {
    Rendered r(c.rect, 3);
    r.button.st.hovered = true;
    r.frame(c.rect);
    ASSERT_TRUE(r.button.st.shadow_buf);
    EXPECT_EQ(std::holds_alternative<CtxShadowV4BufIdInner>(*r.button.st.shadow_buf), c.v4)
        << c.rect.right << "x" << c.rect.bottom;
    EXPECT_EQ(std::holds_alternative<CtxVertexsBufId>(*r.button.st.shadow_buf), !c.v4);
  }
}

TEST(ButtonRender, NothingIsRecordedOutsideTheClipOrBeforePlacement) {
  UiContextData ctx(200, 100, 1);
  for (bool placed : {false, true}) {
    auto [probe_box, probe] = kgui::testing::boxed_theme_probe();
    ButtonRawProps<ButtonOnClick> p;
    p.child = std::move(probe_box);
    Button button(std::move(p));
    ctx.begin_render_step();
    const size_t before = ctx.render_buffers.colored.size();
    if (placed) {
      const Rect outside{300, 10, 380, 40};
      button.layout(outside, ctx);
      button.place(UiWidgetRect{outside, outside}, ctx);
    }
    probe->seen.clear();
    button.render(ctx);
    EXPECT_EQ(ctx.render_buffers.colored.size(), before) << placed;
    EXPECT_TRUE(probe->seen.empty()) << "the child is not rendered either";
    EXPECT_FALSE(button.st.bg_buf);
  }
}

TEST(ButtonRender, HoverFadeRecoloursInPlace) {
  kgui::testing::ManualUiClock clock(1'000'000);
  Rendered r(Rect{10, 10, 110, 40}, 3);
  Button& b = r.button;
  const auto [rest, hover] = b.st.bg_range;
  ASSERT_TRUE(b.st.bg_buf);
  EXPECT_EQ(r.colour_at(*b.st.bg_buf), rest);
  EXPECT_FALSE(b.st.shadow_buf) << "no shadow at rest";

  EXPECT_EQ(b.on_event(hover_event(true), r.a.ancestors, r.ctx).code, WidgetEventCode::Proceed);
  EXPECT_TRUE(b.node.interest() & UiNodeInterest::ANIMATION_FRAMES);
  r.frame(Rect{10, 10, 110, 40});  // the hover asks for a render: the shadow is recorded, still transparent
  ASSERT_TRUE(b.st.shadow_buf);
  const CtxRenderId render_id = r.ctx.render_id;
  const size_t recorded = r.ctx.render_buffers.colored.size();

  clock.advance(125'000);  // half way: e = 1 - 0.5^3
  b.on_animation_frame(1'125'000, r.a.ancestors, r.ctx);
  const float e = 0.875f;
  EXPECT_FLOAT_EQ(b.st.shadow_anime.value(), e);
  EXPECT_EQ(r.colour_at(*b.st.bg_buf), Color::lerp(rest, hover, e));
  EXPECT_EQ(r.colour_at(*b.st.border_buf), Color::lerp(Color{0, 0, 0, 255}, Color{0, 0, 255, 255}, e));
  const auto& v4 = std::get<CtxShadowV4BufIdInner>(*b.st.shadow_buf);
  ASSERT_TRUE(v4.center);
  EXPECT_EQ(r.colour_at(*v4.center), faded_shadow(b.st.theme_shadow, e));
  EXPECT_EQ(r.ctx.render_buffers.textured.at(v4.strip.start).color, faded_shadow(b.st.theme_shadow, e).packed());
  EXPECT_EQ(r.ctx.render_id, render_id) << "no new render step";
  EXPECT_EQ(r.ctx.render_buffers.colored.size(), recorded) << "nothing appended";

  // The pointer leaves half way back: the fade turns round from where it is.
  b.on_event(hover_event(false), r.a.ancestors, r.ctx);
  b.on_animation_frame(1'125'000 + 62'500, r.a.ancestors, r.ctx);
  EXPECT_FLOAT_EQ(b.st.shadow_anime.last_t, 0.25f);
  b.on_animation_frame(1'125'000 + 200'000, r.a.ancestors, r.ctx);
  EXPECT_EQ(b.st.shadow_anime.last_t, 0);
  EXPECT_FALSE(b.node.interest() & UiNodeInterest::ANIMATION_FRAMES);
  EXPECT_EQ(r.colour_at(*b.st.bg_buf), rest);

  // A layout pending: the frame leaves the vertices to the coming render.
  b.on_event(hover_event(true), r.a.ancestors, r.ctx);
  b.node.mark_dirty(false);
  b.on_animation_frame(1'125'000 + 400'000, r.a.ancestors, r.ctx);
  EXPECT_EQ(r.colour_at(*b.st.bg_buf), rest);
}

TEST(ButtonRender, ABlurredShadowIsRecolouredInPlaceToo) {
  kgui::testing::ManualUiClock clock(1'000'000);
  const Rect small{10, 10, 22, 22};  // 12 x 12 at radius 3: the blurred form
  Rendered r(small, 3);
  r.button.on_event(hover_event(true), r.a.ancestors, r.ctx);
  r.frame(small);
  const auto& blurred = std::get<CtxVertexsBufId>(*r.button.st.shadow_buf);
  ASSERT_LT(blurred.start, blurred.end);
  EXPECT_EQ(r.colour_at(blurred).a, 0) << "transparent at the start of the fade";
  clock.advance(250'000);
  r.button.on_animation_frame(1'250'000, r.a.ancestors, r.ctx);
  for (uint64_t i = blurred.start; i < blurred.end; ++i) {
    EXPECT_EQ(r.ctx.render_buffers.colored[i].color, r.button.st.theme_shadow.packed()) << i;
  }
}

TEST(ButtonRender, AnimationsOffAndDisabledButtons) {
  kgui::testing::ManualUiClock clock(1'000'000);
  for (bool disabled : {false, true}) {
    Rendered r(Rect{10, 10, 110, 40}, 3);
    r.ctx.meta.provide(UiAnimations{.enabled = false});
    r.button.set_disabled(disabled);
    r.frame(Rect{10, 10, 110, 40});
    r.button.on_event(hover_event(true), r.a.ancestors, r.ctx);
    r.frame(Rect{10, 10, 110, 40});
    EXPECT_TRUE(r.button.st.hovered);
    EXPECT_EQ(r.button.st.shadow_anime.value(), disabled ? 0 : 1) << "ends at the next tick";
    EXPECT_EQ(r.button.st.shadow_buf.has_value(), !disabled) << "a disabled button shows no shadow";
    EXPECT_EQ(r.colour_at(*r.button.st.bg_buf), disabled ? r.button.st.bg_range.first : r.button.st.bg_range.second);
  }
}

}  // namespace
}  // namespace kgui::button_test

namespace kgui::button_test {
namespace {

using kgpu::testing::Rgba;

int brightness(Rgba p) { return p[0] + p[1] + p[2]; }

TEST(ButtonGpu, RestFadeAndClipInPixels) {
  kgui::testing::ManualUiClock clock(1'000'000);
  kgui::testing::OffscreenWindow window(64, 48);
  const Color red{220, 0, 0, 255};
  const Color blue{0, 0, 220, 255};
  ButtonRawProps<ButtonOnClick> p;
  p.bg = ThemeColor::val(red);
  p.bg_hovered = ThemeColor::val(blue);
  p.border_radius = 3;
  p.on_click = [] {};
  Button button(std::move(p));
  Rect at{12, 10, 52, 30};
  auto record = [&](UiContextData& ctx) {
    button.layout(at, ctx);
    button.place_wrapper(UiWidgetRect{button_shadow_rect(at), at}, ctx);
    button.render_wrapper(ctx);
  };
  // As after a window's frame: nothing pending, and a root to ask for redraws on behalf of.
  auto settle = [&] {
    button.node.cell().status.store(0);
    button.node.cell().set_parent(window.tree.root().node.v);
  };
  ASSERT_TRUE(window.render(record));
  settle();
  const Rgba background = window.pixel(62, 46);
  EXPECT_EQ(window.pixel(32, 20), (Rgba{220, 0, 0, 255})) << "at rest";
  EXPECT_EQ(window.pixel(32, 32), background) << "no shadow at rest";

  UiContext& ctx = window.tree.ctx();
  NoAncestors a;
  button.on_event(hover_event(true), a.ancestors, ctx);
  ASSERT_TRUE(window.render(record));  // the hover's render: the shadow recorded, still transparent
  settle();
  EXPECT_EQ(window.pixel(32, 32), background);
  const CtxRenderId frame = ctx.render_id;

  clock.advance(125'000);
  button.on_animation_frame(1'125'000, a.ancestors, ctx);  // e = 0.875
  ASSERT_TRUE(window.redraw());
  EXPECT_TRUE(ctx.render_id == frame) << "re-coloured without a new render pass";
  const Color mid = Color::lerp(red, blue, 0.875f);
  const Rgba fill = window.pixel(32, 20);
  EXPECT_NEAR(fill[0], mid.r, 1);
  EXPECT_NEAR(fill[2], mid.b, 1);
  EXPECT_LT(brightness(window.pixel(32, 32)), brightness(background)) << "the shadow shows below the button";
  EXPECT_EQ(window.pixel(62, 46), background);
  window.save_test_frame();

  // Outside the clip: nothing recorded.
  at = Rect{100, 10, 140, 30};
  size_t recorded = 0, without = 0;
  ASSERT_TRUE(window.render([&](UiContextData& c) { without = c.render_buffers.colored.size(); }));
  ASSERT_TRUE(window.render([&](UiContextData& c) {
    record(c);
    recorded = c.render_buffers.colored.size();
  }));
  EXPECT_EQ(recorded, without);
}

// A label's colour follows the button's state from frame to frame, and its glyphs stay drawn.
TEST(ButtonGpu, TheLabelFollowsTheDisabledStateAndKeepsItsGlyphs) {
  set_font_registry_config(kgui::testing::pinned_font_config());
  kgui::testing::OffscreenWindow window(120, 40);
  const Color white{255, 255, 255, 255};
  const Color black{0, 0, 0, 255};
  ButtonRawProps<ButtonOnClick> p;
  p.bg = ThemeColor::val(white);
  p.bg_hovered = ThemeColor::val(white);
  p.fg = ThemeColor::val(black);
  p.child = TextRaw::from_props_boxed(UiStr("Delete selected"));
  p.on_click = [] {};
  Button button(std::move(p));
  const Rect at{4, 4, 116, 36};
  // The darkest channel sum among the pixels inside the button and how many pixels are darker than the fill.
  struct Ink {
    int darkest = 3 * 255, pixels = 0;
  };
  auto frame = [&] {
    EXPECT_TRUE(window.render([&](UiContextData& ctx) { kgui::testing::run_passes(button, at, ctx); }));
    // As after a window's frame: nothing pending on the button or its label.
    button.node.cell().status.store(0);
    button.node.cell().subtree_status.store(0);
    button.node.cell().set_parent(window.tree.root().node.v);
    button.child()->ui_node().cell().status.store(0);
    Ink ink;
    for (uint32_t y = 8; y < 32; ++y) {
      for (uint32_t x = 8; x < 112; ++x) {
        const int b = brightness(window.pixel(x, y));
        ink.darkest = std::min(ink.darkest, b);
        ink.pixels += b < 3 * 200;
      }
    }
    return ink;
  };
  const Ink enabled = frame();
  EXPECT_LT(enabled.darkest, 3 * 60) << "black glyphs";
  EXPECT_GT(enabled.pixels, 30);

  button.set_disabled(true);
  const Ink disabled = frame();
  EXPECT_GT(disabled.darkest, 3 * 90) << "the label is greyed with the button";
  EXPECT_GT(disabled.pixels, 30) << "and still drawn";

  button.set_disabled(false);
  const Ink again = frame();
  EXPECT_LT(again.darkest, 3 * 60) << "black again once enabled";
  EXPECT_EQ(again.pixels, enabled.pixels) << "the same glyphs as at first";
  window.save_test_frame();
}

}  // namespace
}  // namespace kgui::button_test
