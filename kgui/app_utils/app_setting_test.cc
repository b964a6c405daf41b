#include "kgui/app_utils/app_setting.h"

#include <gtest/gtest.h>

#include <vector>

#include "kgui/testing/test_tree.h"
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
    return row.on_event(BoxedWidgetEvent{WidgetEventItem::make<12>(leaving)}, ancestors, tree.ctx());
  }
};

TEST_F(SettingRows, WidthRulesWidenBy28HeightRulesBy20OthersStay) {
  using T = SizeRuleTag;
  leaf.rules_out = {{T::FlexWeight, 1}, {T::Shrink, 0.5f, 3}, {T::WidthExact, 10},  {T::WidthMin, 20},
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
    EXPECT_EQ(answer.code, 0);
    EXPECT_TRUE(answer.event.has_value());
    EXPECT_EQ(row.hovered, leaving == 0);
  }
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::ScheduleRender>), 2u);
}

}  // namespace
}  // namespace kgui::app_setting_test
