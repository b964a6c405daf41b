#include "kgui/ui/ui_widgets/option_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kgui/app/handle_app_event.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/testing/rule_leaf.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"
#include "kshell/event_loop/event_loop.h"

namespace kgui::option_list_test {
namespace {

using testing::RuleLeaf;
using List = OptionList<float, int, RuleLeaf>;

struct NoAncestors final : UiWidgetAncestors {
 protected:
  size_t total() const override { return 0; }
  UiWidget& at(size_t) const override { std::abort(); }
};

// Rows 40 wide whose heights are the items.
OptionListProps<float, int, RuleLeaf> rows_of(std::vector<float> heights) {
  OptionListProps<float, int, RuleLeaf> props;
  props.items = std::move(heights);
  props.inflator = WidgetInflatorFns<float, int, RuleLeaf>{[](const float&, size_t i) { return static_cast<int>(i); },
                                                           [](const float&) { return false; },
                                                           [](float& h, size_t) {
                                                             return RuleLeaf({}, Size{40, h});
                                                           }};
  return props;
}

// A list of rows_of(heights); selections and activations are recorded.
struct Options {
  UiContext ctx{800, 600, 1};
  NoAncestors ancestors;
  std::vector<size_t> selected;
  std::vector<size_t> activated;
  std::unique_ptr<List> list;

  explicit Options(std::vector<float> heights, BoxInsets padding = {}) {
    OptionListProps<float, int, RuleLeaf> props = rows_of(std::move(heights));
    props.padding = padding;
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
    return send(WidgetEventItem::make<WidgetEventKind::Key>(std::make_shared<const KeyboardEvent>(k)));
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

  // At the limit it was measured at (wider than the list), moving the list down shifts the boxes instead of
  // measuring them again; another limit measures them again.
  const int measures = o.list->row(0).measures;
  o.frame(110);
  EXPECT_EQ(o.list->row(0).measures, measures);
  EXPECT_EQ(o.list->row(1).placed_at->reactive, (Rect{2, 123, 42, 153}));
  o.frame(110, 200);
  EXPECT_GT(o.list->row(0).measures, measures);
}

TEST(OptionList, EmptyListMeasuresNothingAndIgnoresArrows) {
  Options o({});
  EXPECT_EQ(o.frame(), (UiLayoutInfo{{0, 0}, 0, 0}));
  EXPECT_EQ(o.key(KeyCode::ArrowDown, KeyState::Released).code, WidgetEventCode::Stop);
  EXPECT_FALSE(o.list->st.actived.has_value());
  EXPECT_EQ(o.key(KeyCode::Enter, KeyState::Pressed).code, WidgetEventCode::Activated);
  EXPECT_TRUE(o.selected.empty());
}

TEST(OptionList, ArrowsStepOnReleaseAndWrapAtBothEnds) {
  Options o({20, 20, 20});
  o.frame();
  EXPECT_EQ(o.key(KeyCode::ArrowUp, KeyState::Pressed).code, WidgetEventCode::Stop);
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
  EXPECT_EQ(o.key(KeyCode::Enter, KeyState::Pressed).code, WidgetEventCode::Activated)
      << "nothing active: still answered";
  EXPECT_TRUE(o.selected.empty());
  o.send(WidgetEventItem::make<WidgetEventKind::TextInput>(std::string("\n")));

  o.stroke(KeyCode::ArrowDown);
  EXPECT_EQ(o.key(KeyCode::Enter, KeyState::Pressed).code, WidgetEventCode::Activated);
  EXPECT_EQ(o.key(KeyCode::Enter, KeyState::Released).code, WidgetEventCode::Activated);
  EXPECT_EQ(o.send(WidgetEventItem::make<WidgetEventKind::TextInput>(std::string("\n"))).code, WidgetEventCode::Stop)
      << "the same keystroke's line feed";
  EXPECT_EQ(o.selected, (std::vector<size_t>{0}));
  // A line feed on its own (an input method committing one) activates.
  EXPECT_EQ(o.send(WidgetEventItem::make<WidgetEventKind::TextInput>(std::string("\n"))).code,
            WidgetEventCode::Activated);
  EXPECT_EQ(o.send(WidgetEventItem::make<WidgetEventKind::TextInput>(std::string("x"))).code, WidgetEventCode::Proceed);
  EXPECT_EQ(o.selected, (std::vector<size_t>{0, 0}));
}

TEST(OptionList, HoverAndTapPickTheRowUnderThePointer) {
  Options o({20, 30, 20});
  o.frame();
  o.send(WidgetEventItem::make<WidgetEventKind::PointerMove>(Offset{5, 25}));
  EXPECT_EQ(o.list->st.actived, 1u);
  o.send(WidgetEventItem::make<WidgetEventKind::PointerMove>(Offset{5, 500}));
  EXPECT_FALSE(o.list->st.actived.has_value()) << "below the rows";
  RecognizedGesture tap{gesture::Tap{{5, 55}}, 0, 0, {5, 55}};
  const WidgetEventControl r = o.send(
      WidgetEventItem::make<WidgetEventKind::Gesture>(GestureEvent{std::make_shared<const RecognizedGesture>(tap), 0}));
  EXPECT_EQ(r.code, WidgetEventCode::Activated);
  EXPECT_EQ(o.selected, (std::vector<size_t>{2}));
}

// Runs the captured reveal requests (node events) through the window's delivery and drops the rest (frame
// requests would lay the tree out at the window's size); answers how many ran.
size_t deliver_reveals(testing::TestTree& tree) {
  set_main_thread();
  kshell::ActiveEventLoop loop;
  size_t n = 0;
  for (testing::CapturedEvent& e : tree.sink.take()) {
    if (e.event.tag() != app_event_tag<ev::NodeEvent>) continue;
    handle_app_event(*tree.app, loop, std::move(e.event));
    ++n;
  }
  return n;
}

// Rows of 20 under a viewport 50 high: arrowing to the fourth row (60 to 80) asks for it to be shown. Inside a
// scroll box that provides ScrollInherited, the request travels through the window's delivery to the box, which
// scrolls the row to its bottom edge; outside one, nothing is posted.
TEST(OptionList, ArrowingBelowTheViewportOfAnEnclosingScrollBoxScrollsTheRowIntoView) {
  for (const bool in_box : {true, false}) {
    SCOPED_TRACE(in_box);
    testing::TestTree tree;
    auto list_props = rows_of({20, 20, 20, 20, 20});
    list_props.ensure_visible = true;
    UiWidgetBox top = UiWidgetBox::make<List>(std::move(list_props));
    List& list = *top.as_any().downcast<List>();
    ScrollBoxV* box = nullptr;
    if (in_box) {
      ScrollBoxProps props;
      props.child = std::move(top);
      props.inherit = true;
      props.no_select_region = true;
      top = ScrollBoxV::new_boxed(std::move(props));
      box = top.as_any().downcast<ScrollBoxV>();
    }
    UiWidget& w = top.held();  // stays where it is when the box moves into the tree
    tree.root().kids.items.push_back(std::move(top));
    tree.root().node.mark_dirty(true);
    auto frame = [&] {
      tree.status_pass();
      testing::run_passes(w, {0, 0, 200, 50}, tree.ctx());
    };
    frame();
    tree.sink.take();
    NoAncestors none;
    size_t reveals = 0;
    for (int i = 0; i < 4; ++i) {
      KeyboardEvent k;
      k.physical = PhysicalKey::from_code(KeyCode::ArrowDown);
      k.state = KeyState::Released;
      list.on_event(
          BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Key>(std::make_shared<const KeyboardEvent>(k)),
                           std::nullopt, 0},
          none, tree.ctx());
      frame();
      reveals += deliver_reveals(tree);
      frame();
    }
    ASSERT_EQ(list.st.actived, 3u);
    if (!in_box) {
      EXPECT_EQ(reveals, 0u);
      continue;
    }
    EXPECT_EQ(reveals, 2u) << "the rows reaching below the viewport ask: the third and the fourth";
    EXPECT_EQ(box->st.scroll_pos, 30);
    EXPECT_EQ(list.row(3).placed_at->reactive.bottom, 50);
  }
}

}  // namespace
}  // namespace kgui::option_list_test
