#include "kgui/app_utils/app_setting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/ui/theme/theme_color.h"

namespace kgui::app_setting_test {
namespace {

// A leaf that reports the given size rules, measures to at most 100 x 20 of what it is offered and takes the
// rectangle it is laid out in; it records what it was given.
class Leaf final : public UiWidget {
 public:
  std::vector<SizeRule> rules_out;
  UiLayoutInfo offered;
  Rect laid;
  UiNode node = UiNode::create();

  std::string debug() const override { return "Leaf"; }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  void size_rules(UiContextMeta&, SizeRuleSink& sink) override { sink.rules(rules_out); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta&) override {
    offered = limits;
    return UiLayoutInfo{limits.pos, std::min(100.0f, limits.width), std::min(20.0f, limits.height)};
  }
  RectPair layout(Rect rect, UiContextData&) override {
    laid = rect;
    return RectPair{rect, rect};
  }
  void place(const UiWidgetRect& place, UiContextData& ctx) override { place_self(place, ctx); }
};

struct RecordingSink final : SizeRuleSink {
  std::vector<SizeRule> got;
  void rules(std::span<const SizeRule> r) override { got.assign(r.begin(), r.end()); }
};

struct SettingRows : ::testing::Test {
  testing::TestTree tree;
  SettingRow row{UiWidgetBox::make<Leaf>()};
  Leaf& leaf = static_cast<Leaf&>(row.ch.child.held());

  void SetUp() override { tree.sink.take(); }
  // The coloured vertices a render of the row records.
  std::vector<ColorVertex> rendered() {
    const size_t before = tree.ctx().render_buffers.colored.size();
    row.render_wrapper(tree.ctx());
    tree.ctx().flush_current_row();
    auto& all = tree.ctx().render_buffers.colored;
    return std::vector<ColorVertex>(all.begin() + before, all.end());
  }
  void place_at(Rect r) { row.place_wrapper(UiWidgetRect{r, r}, tree.ctx()); }
  WidgetEventControl hover(uint8_t leaving) {
    std::vector<UiWidget*> none;
    AncestorsOver ancestors(none, 0, [](UiWidget* w) -> UiWidget& { return *w; });
    return row.on_event(BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::HoverChange>(leaving)}, ancestors,
                        tree.ctx());
  }
};

TEST_F(SettingRows, WidthRulesWidenBy28HeightRulesBy20OthersStay) {
  using T = SizeRuleTag;
  leaf.rules_out = {{T::FlexWeight, 1}, {T::Shrink, 0.5f, 3}, {T::WidthExact, 10}, {T::WidthMin, 20},
                    {T::WidthMax, 30},  {T::HeightExact, 1},  {T::HeightMin, 2},   {T::HeightMax, 3},
                    {T::WidthInset, 4}, {T::HeightInset, 5}};
  RecordingSink sink;
  row.size_rules(tree.ctx().meta, sink);
  std::vector<float> values;
  for (const SizeRule& r : sink.got) values.push_back(r.value);
  EXPECT_EQ(values, (std::vector<float>{1, 0.5f, 38, 48, 58, 21, 22, 23, 4, 5}));
  EXPECT_EQ(sink.got[1].axes, 3u);
}

TEST_F(SettingRows, ChildIsMeasuredAndLaidOutInsideThePadding) {
  UiLayoutInfo got = row.measure_wrapper(UiLayoutInfo{Offset{5, 7}, 300, kUnbounded}, tree.ctx().meta);
  EXPECT_EQ(leaf.offered, (UiLayoutInfo{Offset{19, 17}, 272, kUnbounded}));
  EXPECT_EQ(got, (UiLayoutInfo{Offset{5, 7}, 128, 40}));

  // Narrower than the padding: the child is offered nothing rather than a negative box.
  row.measure_wrapper(UiLayoutInfo{Offset{}, 20, 10}, tree.ctx().meta);
  EXPECT_EQ(leaf.offered, (UiLayoutInfo{Offset{14, 10}, 0, 0}));

  RectPair laid = row.layout_wrapper(Rect{0, 0, 300, 60}, tree.ctx());
  EXPECT_EQ(leaf.laid, (Rect{14, 10, 286, 50}));
  EXPECT_EQ(laid.taken, (Rect{0, 0, 300, 60}));
}

TEST_F(SettingRows, HoverLineFollowsTheBottomEdgeAndIsDrawnOnlyWhileHovered) {
  const Color line = ThemeColor::primary().resolve(tree.ctx()).with_alpha(120);
  struct Case {
    Rect row;
    Rect line;
    size_t hovered_vertices;
  };
  const Case cases[] = {
      {{0, 0, 300, 60}, {14, 58, 286, 60}, 4},
      {{10, 0, 30, 40}, {16, 38, 24, 40}, 4},  // narrower than 28: the ends swap, the line stays ordered
      {{0, 0, 28, 40}, {14, 38, 14, 40}, 0},   // no width: nothing drawn
  };
  for (const Case& c : cases) {
    place_at(c.row);
    EXPECT_EQ(row.line_rect, c.line);
    EXPECT_EQ(leaf.node.cell().rect.visible, c.row) << "the child is placed too";
    row.hovered = false;
    EXPECT_EQ(rendered().size(), 0u);
    row.hovered = true;
    std::vector<ColorVertex> drawn = rendered();
    ASSERT_EQ(drawn.size(), c.hovered_vertices);
    for (const ColorVertex& v : drawn) EXPECT_EQ(v.color, line.packed());
  }
}

TEST_F(SettingRows, HoverChangesAskForOneRenderEachAndAreNeverConsumed) {
  // As after the frame that laid the new row out: nothing pending on its node.
  row.node.cell().status.store(0);
  row.node.cell().subtree_status.store(0);
  for (uint8_t leaving : {0, 0, 1, 1}) {
    WidgetEventControl answer = hover(leaving);
    EXPECT_EQ(answer.code, WidgetEventCode::Proceed);
    EXPECT_TRUE(answer.event.has_value());
    EXPECT_EQ(row.hovered, leaving == 0);
  }
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::ScheduleRender>), 2u);
}

// The column inside the card that build_rows makes (outline box, inner box, column).
UiWidget& card_column(UiWidgetBox& card) { return card.children().get_mut(0).children().get_mut(0); }

// The usual row, as wide as it is placed: a label that may shrink (as a text does) keeps its width at the left,
// and the control ends at the row's right padding.
TEST(SettingRowOfLabelAndControl, TheLabelKeepsItsWidthAndTheControlEndsTheRow) {
  struct Case {
    float width;
    float label_width, control_left;
  } cases[] = {
      {300, 100, 300 - 14 - 100},
      {600, 100, 600 - 14 - 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    testing::TestTree tree(static_cast<uint32_t>(c.width), 60);  // measured at the width it is placed at
    auto label = std::make_unique<Leaf>();
    label->rules_out = {SizeRule{SizeRuleTag::Shrink, 1, Axes::HORIZONTAL}};
    auto control = std::make_unique<Leaf>();
    Leaf& l = *label;
    Leaf& k = *control;
    tree.root().kids.items.push_back(UiWidgetBox::make<testing::FixedPlace>(testing::FixedPlaceProps{
        Rect{0, 0, c.width, 60},
        SettingRow::new_boxed(UiWidgetBox(std::move(label)), UiWidgetBox(std::move(control)))}));
    tree.root().node.mark_dirty(true);
    tree.status_pass();
    tree.frame();
    EXPECT_EQ(l.laid.left, SettingRow::kPadX);
    EXPECT_EQ(l.laid.right - l.laid.left, c.label_width);
    EXPECT_EQ(k.laid.left, c.control_left);
    EXPECT_EQ(k.laid.right, c.width - SettingRow::kPadX);
  }
}

TEST(SettingCard, RowsWithASeparatorBetweenEachTwo) {
  for (size_t n : {0, 1, 3}) {
    std::vector<UiWidgetBox> rows;
    for (size_t i = 0; i < n; ++i) rows.push_back(UiWidgetBox::make<Leaf>());
    UiWidgetBox card = AppSetting::build_rows(std::move(rows));
    UiWidgetList& kids = card_column(card).children();
    ASSERT_EQ(kids.len(), n == 0 ? 0 : 2 * n - 1) << n;
    for (size_t i = 0; i < kids.len(); ++i) {
      EXPECT_EQ(kids.get_mut(i).as_any().downcast<Leaf>() != nullptr, i % 2 == 0) << "row or separator " << i;
    }
  }
  UiWidgetBox single = single_setting_rows(StyledBoxRawProps{});
  ASSERT_EQ(card_column(single).children().len(), 1u);
  EXPECT_TRUE(card_column(single).children().get_mut(0).as_any().downcast<StyledBoxRaw>());
}

// A row whose content reports a smaller minimum height than it takes (as a column of texts does) gets the
// height it measures, not the minimum: the content is not cut.
TEST(SettingCard, ARowGetsTheHeightItsContentMeasures) {
  testing::TestTree tree(200, 100);
  auto content = std::make_unique<Leaf>();
  content->rules_out = {SizeRule{SizeRuleTag::HeightMin, 5}};
  Leaf& leaf = *content;
  std::vector<UiWidgetBox> rows;
  rows.push_back(UiWidgetBox::make<SettingRow>(UiWidgetBox(std::move(content))));
  tree.root().kids.items.push_back(UiWidgetBox::make<testing::FixedPlace>(
      testing::FixedPlaceProps{Rect{0, 0, 200, 100}, AppSetting::build_rows(std::move(rows))}));
  tree.root().node.mark_dirty(true);
  tree.status_pass();
  tree.frame();
  EXPECT_EQ(leaf.laid.bottom - leaf.laid.top, 20);
}

// Two rows on lavapipe: the separator between them and, under the hovered row, its line in the Primary colour
// at alpha 0x78 over the card.
TEST(SettingCard, SeparatorAndHoverLineInPixels) {
  kgui::testing::OffscreenWindow window(200, 100);
  std::vector<UiWidgetBox> rows;
  rows.push_back(SettingRow::new_boxed(UiWidgetBox::make<Leaf>(), UiWidgetBox::make<Leaf>()));
  rows.push_back(SettingRow::new_boxed(UiWidgetBox::make<Leaf>(), UiWidgetBox::make<Leaf>()));
  SettingRow& first = *rows[0].as_any().downcast<SettingRow>();
  UiWidgetBox card = AppSetting::build_rows(std::move(rows));
  UiWidget& root = card.held();
  window.tree.root().kids.items.push_back(UiWidgetBox::make<kgui::testing::FixedPlace>(
      kgui::testing::FixedPlaceProps{Rect{0, 0, 200, 100}, std::move(card)}));
  window.tree.root().node.mark_dirty(true);
  auto record = [&](UiContextData& ctx) { visit_child_render(root, ctx); };
  window.tree.status_pass();
  ASSERT_TRUE(window.render(record));
  first.hovered = true;
  ASSERT_TRUE(window.render(record));
  const UiTheme& theme = window.tree.ctx().meta.get<UiTheme>();
  const Color card_bg = ThemeColor::bg_lerp_fg(0.045f).resolve(theme);
  const Color primary = ThemeColor::primary().resolve(theme);
  const Color sep = ThemeColor::fg_with_alpha(24).resolve(theme);
  auto over = [](Color under, Color top) {
    const float a = top.a / 255.0f;
    auto mix = [&](uint8_t u, uint8_t t) { return uint8_t(std::lround(u + (t - u) * a)); };
    return kgpu::testing::Rgba{mix(under.r, top.r), mix(under.g, top.g), mix(under.b, top.b), 255};
  };
  // The line covers the row's last two units; the separator the unit below the row; above the line, the card.
  const Rect line = first.line_rect;
  ASSERT_EQ(line.bottom - line.top, 2);
  const auto y = static_cast<uint32_t>(line.bottom);
  EXPECT_LE(kgui::testing::channel_diff(window.pixel(100, y - 1), over(card_bg, primary.with_alpha(0x78))), 3);
  EXPECT_LE(kgui::testing::channel_diff(window.pixel(100, y), over(card_bg, sep)), 3);
  EXPECT_LE(kgui::testing::channel_diff(window.pixel(100, y - 5), over(card_bg, Color{0, 0, 0, 0})), 3);
  window.save_test_frame();
}

}  // namespace
}  // namespace kgui::app_setting_test
