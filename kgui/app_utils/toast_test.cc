#include "kgui/app_utils/toast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/recorded_toasts.h"
#include "kgui/testing/test_tree.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/theme_box.h"

namespace kgui::toast_test {
namespace {

using testing::TestTree;

constexpr uint64_t kStart = 1'000'000;

struct Toasts : ::testing::Test {
  TestTree tree;
  testing::ManualUiClock clock{kStart};
  testing::TestWidget& a = tree.root().add("a");

  void SetUp() override {
    tree.status_pass();
    tree.sink.take();
  }
  // The item nodes of the RemoveTopItem events posted by one timer pass at `at`, all for the tree's window.
  std::vector<NodeIdentity> removed_at(uint64_t at) {
    clock.set(at);
    clock.timer_pass();
    std::vector<NodeIdentity> out;
    for (auto& c : tree.sink.take()) {
      auto* remove = c.event.get<ev::RemoveTopItem>();
      if (!remove) continue;
      EXPECT_EQ(remove->root, tree.root().node.id());
      out.push_back(remove->item_node);
    }
    return out;
  }
};

TEST_F(Toasts, ShowPostsTheWidgetToTheTopLayerOfTheNodesWindow) {
  UiWidgetBox content = EmptyBox::new_widget_ref();
  const UiNode content_node = content.ui_node();
  ShownToast shown = Toast::show(ToastItem{std::move(content), 3'000}, a.node);
  EXPECT_EQ(shown.node, content_node);
  auto events = tree.sink.take();
  ASSERT_EQ(events.size(), 1u);
  auto* push = events[0].event.get<ev::PushTopItem>();
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(push->root, tree.root().node.id());
  EXPECT_EQ(push->slot->completion(), shown.state);
  EXPECT_EQ(shown.state->state(), 4);
  EXPECT_EQ(push->slot->take()->ui_node(), content_node);
}

TEST_F(Toasts, EachToastIsRemovedItsDurationAfterShowNotAfterItWasDrawn) {
  auto first = Toast::show(ToastItem{EmptyBox::new_widget_ref(), 3'000}, a.node).node.id();
  clock.set(kStart + 500'000);
  auto second = Toast::show(ToastItem{EmptyBox::new_widget_ref(), 1'000}, a.node).node.id();
  tree.sink.take();

  EXPECT_EQ(removed_at(kStart + 1'499'999), std::vector<NodeIdentity>{});
  EXPECT_EQ(removed_at(kStart + 1'500'000), std::vector<NodeIdentity>{second});
  EXPECT_EQ(removed_at(kStart + 2'999'999), std::vector<NodeIdentity>{});
  EXPECT_EQ(removed_at(kStart + 3'000'000), std::vector<NodeIdentity>{first});
  EXPECT_EQ(removed_at(kStart + 9'000'000), std::vector<NodeIdentity>{});
}

TEST_F(Toasts, TextToastsLastThreeSecondsAndTextItemsFive) {
  testing::RecordedToasts toasts;
  EXPECT_EQ(toast_item_from_text(LcText{12, {}}).duration_ms, 5'000u);
  show_toast_text(a.node, LcText{37, {}});
  EXPECT_EQ(toasts.texts(), (std::vector<std::string>{"#12", "#37"}));
  ASSERT_EQ(tree.sink.count(app_event_tag<ev::PushTopItem>), 1u);
  tree.sink.take();
  EXPECT_EQ(removed_at(kStart + 2'999'999).size(), 0u);
  EXPECT_EQ(removed_at(kStart + 3'000'000).size(), 1u);
}

TEST(ToastBox, WithBgPutsTheContentInTheToastsBoxAndKeepsTheDuration) {
  UiWidgetBox content = EmptyBox::new_widget_ref();
  const UiNode content_node = content.ui_node();
  ToastItem toast = Toast::with_bg(ToastItem{std::move(content), 5'000}, ThemeColor::error());
  EXPECT_EQ(toast.duration_ms, 5'000u);

  auto* box = toast.content.as_any().downcast<StyledBoxRaw>();
  ASSERT_NE(box, nullptr);
  const StyledBoxRawProps& p = box->props;
  EXPECT_EQ(p.padding, (BoxInsets{4, 5, 4, 5}));
  EXPECT_EQ(p.style.bg, ThemeColor::error());
  EXPECT_EQ(p.style.radius, (BorderRadius{3, 3, 3, 3}));
  EXPECT_EQ(p.style.shadow.blur_radius, 3);
  EXPECT_EQ(p.style.shadow.kind, BoxShadowKind::ThemeColor);
  EXPECT_EQ(p.style.shadow.offset, (Vec2{0, 0}));
  EXPECT_EQ(p.style.border.width, 0);
  EXPECT_TRUE(p.extensions.empty());

  auto* themed = box->child()->as_any().downcast<ThemeBox>();
  ASSERT_NE(themed, nullptr);
  EXPECT_TRUE(themed->ui_node().cell().status.load() & UiNodeStatus::DIRTY);
  EXPECT_EQ(themed->child()->ui_node(), content_node);
  // The text below is white, 12, bold, whatever the theme says.
  UiContextMeta meta;
  UiTheme dark = meta.get<UiTheme>();
  dark.text.color = Color{10, 10, 10, 255};
  meta.replace_root_theme(dark);
  themed->apply_context(meta, ContextPhase::Render);
  const TextStyle& text = meta.get<UiTheme>().text;
  EXPECT_EQ(text.color, (Color{255, 255, 255, 255}));
  EXPECT_EQ(text.font_size, 12);
  EXPECT_EQ(text.font_weight, FontWeight::Bold);
}

}  // namespace
}  // namespace kgui::toast_test
