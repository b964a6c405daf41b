#include "kgui/ui/ui_widgets/option_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kgui/testing/rule_leaf.h"

namespace kgui {
namespace {

using testing::RuleLeaf;
using List = OptionList<float, int, RuleLeaf>;

struct NoAncestors final : UiWidgetAncestors {
 protected:
  size_t total() const override { return 0; }
  UiWidget& at(size_t) const override { std::abort(); }
};

// A list of rows 40 wide whose heights are the items; selections and activations are recorded.
struct Options {
  UiContext ctx{800, 600, 1};
  NoAncestors ancestors;
  std::vector<size_t> selected;
  std::vector<size_t> activated;
  std::unique_ptr<List> list;

  explicit Options(std::vector<float> heights, BoxInsets padding = {}) {
    OptionListProps<float, int, RuleLeaf> props;
    props.items = std::move(heights);
    props.padding = padding;
    props.inflator = WidgetInflatorFns<float, int, RuleLeaf>{
        [](const float&, size_t i) { return static_cast<int>(i); }, [](const float&) { return false; },
        [](float& h, size_t) { return RuleLeaf({}, Size{40, h}); }};
    props.on_select = [this](List&, size_t i, UiWidgetAncestors&, UiContext&) { selected.push_back(i); };
    props.on_active = [this](RuleLeaf&, size_t i, std::vector<float>&) { activated.push_back(i); };
    list = std::make_unique<List>(std::move(props));
  }

  UiLayoutInfo frame(float top = 0, float width = 300) {
    UiLayoutInfo limits{{0, top}, width, kUnbounded};
    const UiLayoutInfo m = visit_child_measure_limited(*list, limits, ctx.meta);
    visit_child_place(*list, UiWidgetRect{rect_of(m), rect_of(m)}, ctx);
    return m;
  }
  WidgetEventControl send(WidgetEventItem item) {
    return list->on_event(BoxedWidgetEvent{std::move(item), std::nullopt, 0}, ancestors, ctx);
  }
  WidgetEventControl key(KeyCode code, KeyState state) {
    KeyboardEvent k;
    k.physical = PhysicalKey::from_code(code);
    k.state = state;
    return send(WidgetEventItem::make<15>(std::make_shared<const KeyboardEvent>(k)));
  }
  // A press and a release.
  void stroke(KeyCode code) {
    key(code, KeyState::Pressed);
    key(code, KeyState::Released);
  }
};

TEST(OptionList, RowsGetTheMinimumHeightAsEqualSpaceAboveAndBelow) {
  Options o({5, 30}, BoxInsets{1, 2, 1, 2});
  const UiLayoutInfo m = o.frame(10);
  // Row 0: 5 + 2 of padding is below 12, so 2.5 above and below; row 1 is taller and gets none.
  ASSERT_EQ(o.list->st.wg_infos.size(), 2u);
  EXPECT_EQ(o.list->st.wg_infos[0].padding_y, 2.5f);
  EXPECT_EQ(o.list->st.wg_infos[1].padding_y, 0);
  EXPECT_EQ(o.list->st.wg_infos[1].top, 22);
  EXPECT_EQ(m, (UiLayoutInfo{{0, 10}, 44, 12 + 32}));
  // The widget sits at the padding, below the extra space.
  EXPECT_EQ(o.list->row(0).placed_at->reactive, (Rect{2, 13.5f, 42, 18.5f}));
  EXPECT_EQ(o.list->row(1).placed_at->reactive, (Rect{2, 23, 42, 53}));

  // At the width it took, moving the list down shifts the boxes instead of measuring them again.
  o.frame(10, 44);
  const int measures = o.list->row(0).measures;
  o.frame(110, 44);
  EXPECT_EQ(o.list->row(0).measures, measures);
  EXPECT_EQ(o.list->row(1).placed_at->reactive, (Rect{2, 123, 42, 153}));
}

TEST(OptionList, EmptyListMeasuresNothingAndIgnoresArrows) {
  Options o({});
  EXPECT_EQ(o.frame(), (UiLayoutInfo{{0, 0}, 0, 0}));
  EXPECT_EQ(o.key(KeyCode::ArrowDown, KeyState::Released).code, 1);
  EXPECT_FALSE(o.list->st.actived.has_value());
  EXPECT_EQ(o.key(KeyCode::Enter, KeyState::Pressed).code, 3);
  EXPECT_TRUE(o.selected.empty());
}

TEST(OptionList, ArrowsStepOnReleaseAndWrapAtBothEnds) {
  Options o({20, 20, 20});
  o.frame();
  EXPECT_EQ(o.key(KeyCode::ArrowUp, KeyState::Pressed).code, 1);
  EXPECT_FALSE(o.list->st.actived.has_value()) << "a press does not step";
  o.key(KeyCode::ArrowUp, KeyState::Released);
  EXPECT_EQ(o.list->st.actived, 0u) << "ArrowUp with nothing active picks the first row";
  o.stroke(KeyCode::ArrowUp);
  EXPECT_EQ(o.list->st.actived, 2u) << "and wraps from the first to the last";
  o.stroke(KeyCode::ArrowDown);
  EXPECT_EQ(o.list->st.actived, 0u);
  o.stroke(KeyCode::ArrowDown);
  EXPECT_EQ(o.activated, (std::vector<size_t>{0, 2, 0, 1}));
}

TEST(OptionList, EnterActivatesOncePerKeystroke) {
  Options o({20, 20});
  o.frame();
  EXPECT_EQ(o.key(KeyCode::Enter, KeyState::Pressed).code, 3) << "nothing active: still answered";
  EXPECT_TRUE(o.selected.empty());
  o.send(WidgetEventItem::make<18>(std::string("\n")));

  o.stroke(KeyCode::ArrowDown);
  EXPECT_EQ(o.key(KeyCode::Enter, KeyState::Pressed).code, 3);
  EXPECT_EQ(o.key(KeyCode::Enter, KeyState::Released).code, 3);
  EXPECT_EQ(o.send(WidgetEventItem::make<18>(std::string("\n"))).code, 1) << "the same keystroke's line feed";
  EXPECT_EQ(o.selected, (std::vector<size_t>{0}));
  // A line feed on its own (an input method committing one) activates.
  EXPECT_EQ(o.send(WidgetEventItem::make<18>(std::string("\n"))).code, 3);
  EXPECT_EQ(o.send(WidgetEventItem::make<18>(std::string("x"))).code, 0);
  EXPECT_EQ(o.selected, (std::vector<size_t>{0, 0}));
}

TEST(OptionList, HoverAndTapPickTheRowUnderThePointer) {
  Options o({20, 30, 20});
  o.frame();
  o.send(WidgetEventItem::make<4>(Offset{5, 25}));
  EXPECT_EQ(o.list->st.actived, 1u);
  o.send(WidgetEventItem::make<4>(Offset{5, 500}));
  EXPECT_FALSE(o.list->st.actived.has_value()) << "below the rows";
  RecognizedGesture tap{gesture::Tap{{5, 55}}, 0, 0, {5, 55}};
  const WidgetEventControl r =
      o.send(WidgetEventItem::make<13>(GestureEvent{std::make_shared<const RecognizedGesture>(tap), 0}));
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(o.selected, (std::vector<size_t>{2}));
}

}  // namespace
}  // namespace kgui
