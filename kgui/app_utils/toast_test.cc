#include "kgui/app_utils/toast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/recorded_toasts.h"
#include "kgui/testing/test_tree.h"
#include "kgui/ui/ui_widget/empty_box.h"

namespace kgui {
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
  auto content = std::make_shared<EmptyBox>();
  ShownToast shown = Toast::show(ToastItem{content, 3'000}, a.node);
  EXPECT_EQ(shown.node, content->node);
  auto events = tree.sink.take();
  ASSERT_EQ(events.size(), 1u);
  auto* push = events[0].event.get<ev::PushTopItem>();
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(push->root, tree.root().node.id());
  EXPECT_EQ(push->slot->completion(), shown.state);
  EXPECT_EQ(shown.state->state(), 4);
  EXPECT_EQ(push->slot->take().get(), content.get());
}

TEST_F(Toasts, EachToastIsRemovedItsDurationAfterShowNotAfterItWasDrawn) {
  auto first = Toast::show(ToastItem{std::make_shared<EmptyBox>(), 3'000}, a.node).node.id();
  clock.set(kStart + 500'000);
  auto second = Toast::show(ToastItem{std::make_shared<EmptyBox>(), 1'000}, a.node).node.id();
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

}  // namespace
}  // namespace kgui
