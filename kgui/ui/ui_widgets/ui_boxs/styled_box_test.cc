/*
 * Drives StyledBoxRaw and Card through their passes without a window and compares results with
 * hand-computed rectangles. The box tests wrap a RuleLeaf, which records the limits and rectangles
 * it was handed, so both sides of the padding arithmetic can be checked. An extension counts its
 * calls to show when cached geometry is rebuilt and when painting is skipped. The Card tests use a
 * theme probe to see what the subtree sees, and feed events straight to the card. Place relies on
 * a preceding layout, and render on both.
 */
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"

#include <gtest/gtest.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/rule_leaf.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/ui/ui_widget/size_rules.h"

namespace kgui::styled_box_test {
namespace {

using kgui::testing::boxed_leaf;
using kgui::testing::RuleCalls;
using kgui::testing::RuleLeaf;
using T = SizeRuleTag;

// Takes 28 off the width and 20 off the height; most expected numbers below follow from these two
// sums.
constexpr BoxInsets kPad{.top = 10, .right = 14, .bottom = 10, .left = 14};

// Counts what the box tells its extension.
class CountingExtension final : public BoxExtension {
 public:
  int placed = 0;
  int rendered = 0;
  Rect last_box;
  // Just the number of points is kept, because a span owns nothing and the box may rebuild its
  // outline later.
  size_t outline_points = 0;
  void on_place(std::span<const Vec2> outline, Rect box, UiContextData&) override {
    ++placed;
    last_box = box;
    outline_points = outline.size();
  }
  void render(std::span<const Vec2>, Rect, UiContextData&) override { ++rendered; }
  std::string debug() const override { return "CountingExtension"; }
};

// The box owns both widgets; the two raw pointers look into it and are valid only while it lives.
struct Boxed {
  UiWidgetBox box;
  StyledBoxRaw* styled;
  RuleLeaf* leaf;
};

// Builds a padded box around a recording leaf. The leaf and box pointers are taken before
// ownership moves on, and stay good because moving a UiWidgetBox leaves the widget itself where it
// is.
Boxed styled(BoxInsets padding, BoxStyle style = {}, std::vector<SizeRule> rules = {}) {
  auto [child, leaf] = boxed_leaf(std::move(rules));
  StyledBoxRawProps props;
  props.padding = padding;
  props.style = style;
  props.child = std::move(child);
  UiWidgetBox box = StyledBoxRaw::new_boxed(std::move(props));
  StyledBoxRaw* s = box.as_any().downcast<StyledBoxRaw>();
  return {std::move(box), s, leaf};
}

TEST(StyledBox, SizeRulesGrowByThePadding) {
  UiContextData ctx(800, 600, 1);
  const std::vector<SizeRule> child{{T::WidthExact, 100}, {T::HeightMin, 20}, {T::FlexWeight, 2}, {T::WidthMax, 50}};
  struct Case {
    BoxInsets padding;
    std::vector<SizeRule> want;
  };
  // Width rules grow by 28 and height rules by 20, while the flex weight is no length and stays 2.
  // The exact width of 100 and the maximum of 50 contradict each other, yet both come through, in
  // order: the box adjusts rules and does not reconcile them.
  for (const Case& c :
       {Case{BoxInsets{}, child},
        Case{kPad, {{T::WidthExact, 128}, {T::HeightMin, 40}, {T::FlexWeight, 2}, {T::WidthMax, 78}}}}) {
    Boxed b = styled(c.padding, {}, child);
    RuleCalls got;
    b.box.size_rules(ctx.meta, got);
    EXPECT_EQ(got.flat(), c.want) << kgui::testing::rules_text(got.flat());
  }
  // With no child there is nothing to grow, so the padding alone yields no rule.
  StyledBoxRaw empty(StyledBoxRawProps{.padding = kPad});
  RuleCalls none;
  empty.size_rules(ctx.meta, none);
  EXPECT_TRUE(none.calls.empty());
  // The padded rules narrow measure_limited's limits too: exact 100 becomes 128.
  Boxed b = styled(kPad, {}, {{T::WidthExact, 100}});
  UiLayoutInfo limits{{0, 0}, 500, 300};
  EXPECT_EQ(b.box.measure_limited(limits, ctx.meta), (UiLayoutInfo{{0, 0}, 128, 300}));
  // The leaf gets what is left inside the padding: 128 - 28 = 100 wide and 300 - 20 = 280 high,
  // starting at (14, 10).
  EXPECT_EQ(b.leaf->last_limits, (UiLayoutInfo{{14, 10}, 100, 280}));
}

TEST(StyledBox, MeasureShrinksTheChildsLimitsNeverBelowZero) {
  UiContextData ctx(800, 600, 1);
  struct Case {
    const char* name;
    UiLayoutInfo limits, child_limits, want;
  };
  // The child's limits are the box's less the padding, clamped at zero, and the padding is added
  // back to the answer. So 20 x 10 leaves the child 0 x 0 and the box reports 28 x 20, more than
  // it was offered. A NaN width counts as zero, which keeps NaN out of the result.
  const Case cases[] = {
      {"inside", {{5, 5}, 200, 100}, {{19, 15}, 172, 80}, {{5, 5}, 200, 100}},
      {"padding larger than the limits", {{0, 0}, 20, 10}, {{14, 10}, 0, 0}, {{0, 0}, 28, 20}},
      {"undefined size", {{0, 0}, std::nanf(""), 100}, {{14, 10}, 0, 80}, {{0, 0}, 28, 100}},
  };
  for (const Case& c : cases) {
    Boxed b = styled(kPad);
    EXPECT_EQ(b.box.measure_wrapper(c.limits, ctx.meta), c.want) << c.name;
    EXPECT_EQ(b.leaf->last_limits, c.child_limits) << c.name;
  }
  // Without a child an unbounded side takes the view's size.
  StyledBoxRaw empty(StyledBoxRawProps{.padding = kPad});
  // The padding comes on top of the view: 800 + 28 = 828. The bounded height stays 50.
  EXPECT_EQ(empty.measure_wrapper(UiLayoutInfo{{0, 0}, kUnbounded, 50}, ctx.meta), (UiLayoutInfo{{0, 0}, 828, 50}));
}

TEST(StyledBox, LayoutInsetsTheChildAndReportsTheShadowBounds) {
  UiContextData ctx(800, 600, 1);
  BoxStyle shadowed;
  shadowed.shadow = BoxShadow{.offset = {0, 2}, .color = Color{0, 0, 0, 80}, .blur_radius = 4};
  struct Case {
    const char* name;
    BoxInsets padding;
    BoxStyle style;
    Rect rect, child_at, painted;
  };
  // The blur grows the box by 4 on every side to {-4, -4, 104, 54}, then the offset moves it 2
  // down to {-4, -2, 104, 56}. When the padding exceeds the rectangle, the child collapses to the
  // point (10, 8) instead of getting an inverted rectangle.
  const Case cases[] = {
      {"plain", kPad, {}, {0, 0, 100, 50}, {14, 10, 86, 40}, {0, 0, 100, 50}},
      {"shadow 4 larger and 2 down", kPad, shadowed, {0, 0, 100, 50}, {14, 10, 86, 40}, {-4, -2, 104, 56}},
      {"padding larger than the rectangle", kPad, {}, {0, 0, 20, 16}, {10, 8, 10, 8}, {0, 0, 20, 16}},
  };
  for (const Case& c : cases) {
    Boxed b = styled(c.padding, c.style);
    const RectPair laid = b.box.layout_wrapper(c.rect, ctx);
    EXPECT_EQ(*b.leaf->laid_at, c.child_at) << c.name;
    EXPECT_EQ(laid, (RectPair{c.rect, c.painted})) << c.name;
  }
  // A child painting beyond the box widens the painted area.
  Boxed wide = styled(kPad);
  wide.leaf->overflow = 20;
  // The child sits at {14, 10, 86, 40}; 20 more on each side gives this union with the box.
  EXPECT_EQ(wide.box.layout_wrapper(Rect{0, 0, 100, 50}, ctx).painted, (Rect{-6, -10, 106, 60}));
}

TEST(StyledBox, PlaceRebuildsGeometryOnlyWhenItsKeyChanges) {
  BoxStyle bordered;
  bordered.radius = BorderRadius{6, 6, 6, 6};
  bordered.border.width = 2;
  for (bool border : {true, false}) {
    UiContextData ctx(800, 600, 1);
    Boxed b = styled(kPad, border ? bordered : BoxStyle{.radius = bordered.radius});
    auto ext = std::make_unique<CountingExtension>();
    // Taken before the pointer is moved into the box, which then owns the extension; the object
    // itself stays put.
    CountingExtension& seen = *ext;
    b.styled->props.extensions.push_back(std::move(ext));
    auto frame = [&](Rect r) {
      b.box.layout_wrapper(r, ctx);
      b.box.place_wrapper(UiWidgetRect{r, r}, ctx);
    };
    frame(Rect{0, 0, 100, 50});
    EXPECT_EQ(seen.placed, 1);
    EXPECT_EQ(seen.last_box, (Rect{0, 0, 100, 50}));
    EXPECT_GT(seen.outline_points, 0u);
    EXPECT_EQ(b.styled->st.stroke.empty(), !border) << "no border, no stroke";
    // Copies, since a rebuild changes the cached vectors themselves.
    const std::vector<Vec2> outline = b.styled->st.outline;
    const std::vector<Vec2> stroke = b.styled->st.stroke;

    frame(Rect{0, 0, 100, 50});  // nothing changed: the extension is not told again
    EXPECT_EQ(seen.placed, 1);
    frame(Rect{30, 30, 130, 80});  // moved: told, geometry (relative to the box) kept
    EXPECT_EQ(seen.placed, 2);
    EXPECT_EQ(b.styled->st.outline, outline);

    ASSERT_TRUE(ctx.meta.set_window_scale(2));  // finer precision: both caches rebuilt
    frame(Rect{30, 30, 130, 80});
    // The rectangle is the same as before, so this call comes from the rebuilt geometry alone.
    EXPECT_EQ(seen.placed, 3);
    EXPECT_NE(b.styled->st.outline, outline);
    if (border) {
      EXPECT_NE(b.styled->st.stroke, stroke);
    }
    // Half a device pixel in logical units, so a scale of 2 gives 0.25.
    EXPECT_EQ(b.styled->st.outline_key.precision, 0.5f / ctx.meta.scale);
    EXPECT_EQ(b.styled->node.cell().rect.reactive, (Rect{30, 30, 130, 80}));
    EXPECT_EQ(*b.leaf->placed_at, (UiWidgetRect{{44, 40, 116, 70}, {44, 40, 116, 70}}));
  }
}

TEST(StyledBox, ABoxOutsideTheClipStillRendersItsChild) {
  UiContextData ctx(200, 100, 1);
  BoxStyle filled;
  filled.bg = ThemeColor::val(Color{200, 0, 0, 255});
  for (bool inside : {true, false}) {
    Boxed b = styled(kPad, filled);
    int child_renders = 0;
    b.leaf->on_render = [&] { ++child_renders; };
    auto ext = std::make_unique<CountingExtension>();
    CountingExtension& seen = *ext;
    b.styled->props.extensions.push_back(std::move(ext));
    // The second rectangle starts at x = 300, past the right edge of the 200-wide view.
    const Rect r = inside ? Rect{10, 10, 110, 60} : Rect{300, 10, 400, 60};
    // The context is shared by both rounds; without this the fill recorded in the first would fail
    // the emptiness check of the second.
    ctx.clear_recorded();
    b.box.layout_wrapper(r, ctx);
    b.box.place_wrapper(UiWidgetRect{r, r}, ctx);
    b.box.render_wrapper(ctx);
    EXPECT_EQ(child_renders, 1) << inside;
    EXPECT_EQ(seen.rendered, inside ? 1 : 0);
    EXPECT_EQ(ctx.render_buffers.colored.empty(), !inside);
  }
}

TEST(StyledBox, BoxedHasTheDefaultPaddingAndNoDecoration) {
  UiWidgetBox box = StyledBoxRaw::boxed(UiWidgetBox());
  auto& s = *box.as_any().downcast<StyledBoxRaw>();
  EXPECT_EQ(s.props.padding, kPad);
  EXPECT_EQ(s.props.style.bg.resolve(UiTheme::of(ThemeType::Light)), Color{});
  EXPECT_EQ(s.props.style.border.width, 0);
  EXPECT_EQ(s.props.style.radius, BorderRadius{});
  EXPECT_EQ(box.ui_node().status() & 0x03, 0x03);
  EXPECT_EQ(box.ui_node().interest(), 0);
}

TEST(Card, RadiusFollowsTheThemeUnlessSet) {
  for (bool explicit_radius : {false, true}) {
    UiContextData ctx(400, 300, 1);
    CardProps props;
    if (explicit_radius) props.radius = BorderRadius{9, 9, 9, 9};
    auto [child, probe] = kgui::testing::boxed_theme_probe();
    props.child = std::move(child);
    UiWidgetBox card = Card::new_boxed(std::move(props));
    Card& c = *card.as_any().downcast<Card>();
    const BorderRadius given{9, 9, 9, 9};
    // Checked before any pass has run: a card without its own radius starts at 3 and picks up the
    // theme's only once a context is applied.
    EXPECT_EQ(c.st.widget.props.style.radius, explicit_radius ? given : BorderRadius(3, 3, 3, 3));
    UiTheme theme = ctx.meta.get<UiTheme>();
    theme.radius = BorderRadius{12, 12, 12, 12};
    ctx.meta.replace_root_theme(theme);
    kgui::testing::run_passes(card, Rect{0, 0, 200, 100}, ctx);
    EXPECT_EQ(c.st.widget.props.style.radius, explicit_radius ? given : theme.radius);
    // The cache key shows that the radius also reached the outline, not just the style.
    EXPECT_EQ(c.st.widget.st.outline_key.radius, explicit_radius ? 9 : 12);
  }
}

TEST(Card, ItsSubtreeBlendsAgainstTheCardColour) {
  UiContextData ctx(400, 300, 1);
  const UiTheme root = ctx.meta.get<UiTheme>();
  struct Case {
    std::optional<ThemeColor> color;
    Color want;
  };
  for (const Case& c :
       {Case{ThemeColor::val(Color{1, 2, 3, 255}), Color{1, 2, 3, 255}}, Case{std::nullopt, root.base_color.bg}}) {
    CardProps props{.color = c.color};
    auto [child, probe] = kgui::testing::boxed_theme_probe();
    props.child = std::move(child);
    UiWidgetBox card = Card::new_boxed(std::move(props));
    kgui::testing::run_passes(card, Rect{0, 0, 200, 100}, ctx);
    // Asserted first, because the loop below would pass without checking anything if the probe had
    // seen no pass.
    ASSERT_EQ(probe->seen.size(), 5u);
    for (const auto& [pass, theme] : probe->seen) EXPECT_EQ(theme.last_bg, c.want) << pass;
    EXPECT_EQ(ctx.meta.get<UiTheme>().last_bg, root.last_bg) << "nothing leaks out of the card";
    // An empty log means that whatever the card provided was popped again after the passes.
    EXPECT_EQ(ctx.meta.push_log_len(), 0u);
  }
}

TEST(Card, BlocksWheelAndFocusesOnPress) {
  kgui::testing::FakeAppEventSink sink;
  UiContext ctx(100, 100, 1);
  std::vector<UiWidget*> none;
  // No ancestors: the card is called directly, as if it were the root.
  AncestorsOver<std::vector<UiWidget*>, decltype([](UiWidget* w) -> UiWidget& { return *w; })> ancestors(none, 0);
  auto press = [] {
    auto g = std::make_shared<RecognizedGesture>(RecognizedGesture{gesture::RawTap{0, {5, 5}}});
    return BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Gesture>(GestureEvent{g})};
  };
  auto wheel = [] { return BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Scroll>(Offset{0, -3})}; };
  struct Case {
    const char* name;
    bool block_wheel, can_focus;
    // A factory rather than an event, as on_event takes its event by value and so each case builds
    // a fresh one.
    std::function<BoxedWidgetEvent()> event;
    WidgetEventCode code;
    bool focus_requested;
  };
  const Case cases[] = {
      {"wheel blocked", true, false, wheel, WidgetEventCode::Stop, false},
      {"wheel passes", false, false, wheel, WidgetEventCode::Proceed, false},
      {"press focuses and passes on", false, true, press, WidgetEventCode::Proceed, true},
      {"press without can_focus", false, false, press, WidgetEventCode::Proceed, false},
  };
  for (const Case& c : cases) {
    UiWidgetBox card = Card::new_boxed(CardProps{.can_focus = c.can_focus, .block_wheel = c.block_wheel});
    EXPECT_EQ(card.ui_node().interest(), 0x07);
    EXPECT_EQ(card.ui_node().cell().touch_flags, 0x20);
    WidgetEventControl r = card.on_event(c.event(), ancestors, ctx);
    EXPECT_EQ(r.code, c.code) << c.name;
    // A stopped event is kept by the card; one that proceeds is handed back for the next handler.
    EXPECT_EQ(r.event.has_value(), c.code == WidgetEventCode::Proceed) << c.name;
    // Masks the one flag, so other status bits do not matter.
    EXPECT_EQ((card.ui_node().status() & UiNodeStatus::FOCUS_REQUEST) != 0, c.focus_requested) << c.name;
  }
}

}  // namespace
}  // namespace kgui::styled_box_test
