#include "kgui/ui/ui_widgets/updater_widget/updater_widget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kgui/testing/test_tree.h"
#include "kgui/ui/ui_widgets/updater_widget/slider_updater.h"

namespace kgui::updater_widget_test {
namespace {

using testing::TestTree;
using testing::TestWidget;

// A value whose drop the test can see: the test keeps one reference, the updater the other.
using Token = std::shared_ptr<int>;

using Wrapper = UpdaterWidget<TestWidget, Token>;

// A wrapper around a TestWidget, placed as the tree root's only child and linked by a status pass.
struct Fixture {
  TestTree tree;
  Wrapper* wrapper = nullptr;
  std::vector<std::string> applied;  // what the update passes did, in order

  Fixture() {
    auto w = std::make_unique<Wrapper>(std::in_place, "w");
    w->apply_value = [this](TestWidget&, Token v) { applied.push_back("value " + std::to_string(*v)); };
    wrapper = w.get();
    tree.root().kids.items.push_back(UiWidgetBox(std::move(w)));
    tree.root().node.mark_dirty(true);
    tree.status_pass();
  }
  UpdaterWidgetRef<TestWidget, Token> ref() const { return wrapper->new_ref(); }
  bool update_requested() const { return wrapper->ui_node().status() & UiNodeStatus::UPDATE_REQUEST; }
};

TEST(UpdaterWidget, AnUpdatePassAppliesTheValueThenPlainThenFullUpdatesInQueueOrder) {
  Fixture f;
  auto ref = f.ref();
  ref.queue_update_full([&](TestWidget& w, UiWidgetAncestors& ancestors, UiContext&) {
    // The ancestors are the wrapper's: the root first.
    EXPECT_EQ(ancestors.parent(), &f.tree.root());
    f.applied.push_back("full " + w.name);
  });
  ref.queue_update([&](TestWidget& w) { f.applied.push_back("plain 1 " + w.name); });
  ref.set_value(std::make_shared<int>(7));
  ref.queue_update([&](TestWidget&) { f.applied.push_back("plain 2"); });
  EXPECT_TRUE(f.update_requested());
  f.tree.status_pass();
  EXPECT_EQ(f.applied, (std::vector<std::string>{"value 7", "plain 1 w", "plain 2", "full w"}));
  // The widget's own update runs after the queued work.
  EXPECT_EQ(f.wrapper->widget.updates, 1);
  EXPECT_FALSE(f.update_requested());
}

TEST(UpdaterWidget, AnUpdateQueuedWhileUpdatesRunWaitsForTheNextPass) {
  Fixture f;
  auto ref = f.ref();
  // Each closure notes how many of the widget's own updates (the end of every update pass) came before it.
  std::vector<int> passes_before;
  ref.queue_update([&, ref](TestWidget& w) {
    passes_before.push_back(w.updates);
    ref.queue_update([&](TestWidget& w2) { passes_before.push_back(w2.updates); });
    EXPECT_TRUE(f.update_requested());
  });
  f.tree.status_pass();
  EXPECT_EQ(passes_before, (std::vector<int>{0, 1}));
  EXPECT_FALSE(f.update_requested());
}

TEST(UpdaterWidget, TwoValuesBeforeAPassKeepTheSecondAndDropTheFirstAtOnce) {
  Fixture f;
  auto ref = f.ref();
  Token first = std::make_shared<int>(1);
  ref.set_value(first);
  EXPECT_EQ(first.use_count(), 2);
  ref.set_value(std::make_shared<int>(2));
  EXPECT_EQ(first.use_count(), 1);
  f.tree.status_pass();
  EXPECT_EQ(f.applied, (std::vector<std::string>{"value 2"}));
}

TEST(UpdaterWidget, AfterTheWrapperIsGoneQueuedWorkIsDroppedAndNothingIsRequested) {
  Fixture f;
  auto ref = f.ref();
  Token pending = std::make_shared<int>(1);
  ref.queue_update([pending](TestWidget&) {});
  ref.set_value(pending);
  const UiNode node = f.wrapper->ui_node();
  ASSERT_EQ(pending.use_count(), 3);

  f.tree.root().remove(0);
  // Dropped with the wrapper, not when the last handle goes.
  EXPECT_EQ(pending.use_count(), 1);
  EXPECT_TRUE(ref.is_gone());

  f.tree.sink.take();
  UiNodeCell::clear(node.cell().status, UiNodeStatus::UPDATE_REQUEST);
  Token late = std::make_shared<int>(2);
  ref.queue_update([late](TestWidget&) {});
  ref.queue_update_full([late](TestWidget&, UiWidgetAncestors&, UiContext&) {});
  ref.set_value(late);
  EXPECT_EQ(late.use_count(), 1);
  EXPECT_FALSE(node.status() & UiNodeStatus::UPDATE_REQUEST);
  EXPECT_TRUE(f.tree.sink.take().empty());
}

TEST(UpdaterWidget, ReplaceChildLinksTheNewChildAndReleasesTheOld) {
  TestTree tree;
  auto w = std::make_unique<UpdaterWidget<UiWidgetBox>>(std::in_place, UiWidgetBox::make<TestWidget>("a"));
  auto ref = w->new_ref();
  const UiNode old_node = w->ui_node();
  tree.root().kids.items.push_back(UiWidgetBox(std::move(w)));
  tree.root().node.mark_dirty(true);
  tree.status_pass();
  ASSERT_EQ(old_node.parent(), tree.root().node);

  ref.replace_child(UiWidgetBox::make<TestWidget>("b"));
  tree.status_pass();
  TestWidget& now = tree.root().child(0);
  EXPECT_EQ(now.name, "b");
  EXPECT_EQ(now.node.parent(), tree.root().node);
  EXPECT_FALSE(old_node.parent());

  // An empty box stands for an EmptyBox: the wrapper keeps a node to answer with.
  ref.replace_child(UiWidgetBox());
  tree.status_pass();
  EXPECT_TRUE(tree.root().kids.get_mut(0).as_any().is<EmptyBox>());
  ref.replace_child(UiWidgetBox::make<TestWidget>("b"));
  tree.status_pass();
  TestWidget& again = tree.root().child(0);
  EXPECT_EQ(again.node.parent(), tree.root().node);

  // Later requests reach the new child's node, and its update runs.
  ref.queue_update([](UiWidgetBox& child) { child.as_any().downcast<TestWidget>()->name = "b2"; });
  EXPECT_TRUE(again.node.status() & UiNodeStatus::UPDATE_REQUEST);
  tree.status_pass();
  EXPECT_EQ(again.name, "b2");
}

TEST(UpdaterWidget, AChildQueuedForAWrapperThatIsGoneIsDetached) {
  auto w = std::make_unique<UpdaterWidget<UiWidgetBox>>(std::in_place, UiWidgetBox::make<TestWidget>("a"));
  auto ref = w->new_ref();
  testing::FakeAppEventSink sink;
  const UiNode parent = UiNode::create();
  auto carried = [&parent] {
    UiWidgetBox child = UiWidgetBox::make<TestWidget>("c");
    child.ui_node().cell().set_parent(parent.v);  // stands for a link the child still had
    return child;
  };

  UiWidgetBox queued = carried();
  const UiNode queued_node = queued.ui_node();
  ref.replace_child(std::move(queued));
  w.reset();
  EXPECT_FALSE(queued_node.parent());

  UiWidgetBox late = carried();
  const UiNode late_node = late.ui_node();
  ref.replace_child(std::move(late));
  EXPECT_FALSE(late_node.parent());
}

TEST(UpdaterWidget, FourThreadsQueueWhileTheMainThreadDrains) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  Fixture f;
  auto ref = f.ref();
  std::vector<std::vector<int>> seen(kThreads);  // touched by the closures only: the main thread
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) ref.queue_update([&seen, t, i](TestWidget&) { seen[t].push_back(i); });
      done.fetch_add(1);
    });
  }
  auto total = [&] {
    size_t n = 0;
    for (const auto& s : seen) n += s.size();
    return n;
  };
  while (done.load() < kThreads || total() < size_t{kThreads} * kPerThread) {
    f.tree.status_pass();
    if (done.load() == kThreads && !f.update_requested() && total() < size_t{kThreads} * kPerThread) {
      ADD_FAILURE() << "queued work left without an update request";
      break;
    }
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t{kPerThread}) << "thread " << t;
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

#ifndef NDEBUG
TEST(UpdaterWidgetDeathTest, AnUpdateThatReachesItsWrapperAgainStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Fixture f;
        f.ref().queue_update_full([](TestWidget&, UiWidgetAncestors& ancestors, UiContext& ctx) {
          // Through the parent back to the wrapper itself.
          ancestors.parent()->children().get_mut(0).measure(UiLayoutInfo{}, ctx.meta);
        });
        f.tree.status_pass();
      },
      "UpdaterWidget re-entered");
}
#endif

TEST(UpdaterWidget, AWrappedSliderPaintsTheThumbsTravelBoxGrownBy2) {
  struct Case {
    const char* name;
    Rect rect;
    Rect painted;
  };
  // Thumb 14 wide: its centre travels from left + 7 to right - 7, or stays at the centre of a narrower slider.
  const Case cases[] = {
      {"wide", {10, 20, 110, 34}, {8, 18, 112, 36}},
      {"narrower than the thumb", {10, 20, 16, 34}, {4, 18, 22, 36}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiContextData ctx(800, 600, 1);
    SliderUpdater wrapper(std::in_place, SliderProps{});
    EXPECT_EQ(wrapper.layout_wrapper(c.rect, ctx), (RectPair{c.rect, c.painted}));
  }
}

}  // namespace
}  // namespace kgui::updater_widget_test
