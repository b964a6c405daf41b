/*
 * Checks closures on widgets, status pass timing, animation ticks and context access by posting
 * events and letting the test tree deliver them. Posts collect in a capturing sink and take effect
 * only on delivery, so a test can change the tree or count events in between. Widgets write their
 * calls to a shared log, whose exact order is what most tests compare. Time moves only when a test
 * advances the manual clock and runs a timer pass. The last test exercises the sink alone, from
 * several threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kgui/app_event/app_event.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/test_tree.h"

namespace kgui {
namespace {

using testing::CallLog;
using testing::TestTree;
using testing::TestWidget;

// The references below the tree bind to objects inside it, so the tree must be declared before
// them. Setup runs a status pass and a frame, then empties the sink and the log, so each test sees
// only what it causes.
struct WidgetArms : ::testing::Test {
  testing::ManualUiClock clock{1'000'000'000};
  TestTree tree;
  TestWidget& root = tree.root();
  TestWidget& a = root.add("a");
  TestWidget& b = root.add("b");
  CallLog& log = *root.log;

  void SetUp() override {
    tree.status_pass();
    tree.frame();
    tree.sink.take();
    log.clear();
  }
  // Posts a closure for `target` that logs what it was called with.
  void post_closure(const UiNode& target) {
    // The event owns a copy of the node handle, so the target can still be named after its widget
    // has left the tree.
    post_app_event(ev::RunOnWidget{std::make_shared<UiNode>(target), [this](const WidgetCallArgs* args) {
                                     if (!args) {
                                       log.push_back("closure: nothing");
                                       return;
                                     }
                                     auto* w = args->widget.as_any().downcast<TestWidget>();
                                     log.push_back("closure: " + w->name + " under " +
                                                   std::to_string(args->ancestors.len()));
                                   }});
  }
};

TEST_F(WidgetArms, WidgetClosureRunsRightAfterItsWidgetsUpdate) {
  // The walk also runs the updates other widgets asked for, children first.
  root.node.request_update();
  // Throws away the frame request made by the line above, leaving just the two closures to
  // deliver.
  tree.sink.take();
  post_closure(a.node);
  post_closure(b.node);
  EXPECT_EQ(tree.deliver(), 2u);
  // The first walk updates a, runs its closure and then updates root, which had asked for it. The
  // second finds only b marked, so root is not updated again.
  EXPECT_EQ(log, (CallLog{"a:update", "closure: a under 1", "root:update", "b:update", "closure: b under 1"}));
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::RequestStatusPass>), 0u);  // the walk needs no frame request
}

TEST_F(WidgetArms, ClosureOfARemovedWidgetIsCalledWithNothingOnce) {
  UiNode gone = b.node;
  post_closure(gone);
  // Index 1 is b, the second child added. It goes after the post but before the delivery, so the
  // walk no longer finds it.
  root.remove(1);
  tree.deliver();
  EXPECT_EQ(log, (CallLog{"closure: nothing"}));

  // No window at all.
  UiNode stranger = UiNode::create();
  // This node belongs to no tree, so its root matches no window and the closure gets null without
  // a walk.
  post_closure(stranger);
  tree.deliver();
  EXPECT_EQ(log, (CallLog{"closure: nothing", "closure: nothing"}));
}

TEST_F(WidgetArms, FrameRequestsBecomeOneTimedStatusPass) {
  // A burst of marks on the idle window posts one request; the pass comes just after 1,000 µs.
  a.node.mark_dirty(false);
  b.node.request_update();
  a.node.request_focus();
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::RequestStatusPass>), 1u);
  tree.deliver();
  // At exactly 1,000 µs the timer must not fire yet; one more microsecond is needed.
  clock.advance(1'000);
  clock.timer_pass();
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::StatusPass>), 0u);
  clock.advance(1);
  clock.timer_pass();
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::StatusPass>), 1u);
  tree.deliver();
  // Only b asked for an update. The dirty mark and the focus request on a are handled by the same
  // pass without an update call.
  EXPECT_EQ(log, (CallLog{"b:update"}));
  EXPECT_TRUE(a.node.status() & UiNodeStatus::FOCUSED);
  EXPECT_EQ(tree.view->lock.lock()->focused, a.node);

  // A request 3 ms after that pass began waits until 8 ms after the request.
  clock.advance(3'000);
  tree.frame();
  // Drops what the frame posted, so the delivery below carries only what the new mark causes.
  tree.sink.take();
  b.node.mark_dirty(false);
  tree.deliver();
  clock.advance(8'000);
  clock.timer_pass();
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::StatusPass>), 0u);
  clock.advance(1);
  clock.timer_pass();
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::StatusPass>), 1u);
}

TEST_F(WidgetArms, AnimationTicksReachAWindowOncePerNewerTime) {
  // This tick must not count as the window's last one, or the 5 posted after b subscribes would be
  // dropped as a repeat.
  post_app_event(ev::AnimationTick{5});  // nobody subscribed
  tree.deliver();
  EXPECT_TRUE(log.empty());
  b.node.add_interest(UiNodeInterest::ANIMATION_FRAMES);
  tree.status_pass();
  for (uint64_t t : {5, 5, 4, 6}) post_app_event(ev::AnimationTick{t});
  tree.sink.take();
  // The first 5 is new, the second 5 and the 4 are not newer, and 6 is, which leaves two calls.
  for (uint64_t t : {5, 5, 4, 6}) post_app_event(ev::AnimationTick{t});
  tree.deliver();
  EXPECT_EQ(log, (CallLog{"b:frame 5", "b:frame 6"}));
}

TEST_F(WidgetArms, ContextClosuresAndFlagsReachTheView) {
  post_app_event(ev::SetContextFlags{kChangedLanguage, root.node.id()});
  float seen = 0;
  post_app_event(
      ev::RunOnContext{root.node.id(), [&](UiContextMeta* meta) { seen = meta ? meta->viewport_width : -1; }});
  post_app_event(ev::RunOnContext{12345, [&](UiContextMeta* meta) { EXPECT_EQ(meta, nullptr); }});
  tree.deliver();
  // Compared for equality rather than by mask, so a stray extra flag would fail as well.
  EXPECT_EQ(tree.ctx().meta.changes, kChangedLanguage);
  EXPECT_EQ(seen, 800);
}

TEST(FakeAppEventSink, CapturesEveryThreadsPostsInOrder) {
  testing::FakeAppEventSink sink;
  constexpr int kThreads = 4;
  constexpr int kPosts = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread posts its own rising range, for example 1000 to 1499 for thread 2. The threads
      // may interleave freely, but one thread's times must come out in order.
      for (int i = 0; i < kPosts; ++i) post_app_event(ev::AnimationTick{uint64_t(t * kPosts + i)});
    });
  }
  // No thread is joined before all have started, so their ids stay distinct and can serve as keys
  // below.
  for (auto& th : threads) th.join();
  EXPECT_EQ(sink.count(app_event_tag<ev::AnimationTick>), size_t(kThreads * kPosts));
  std::vector<testing::CapturedEvent> got = sink.take();
  ASSERT_EQ(got.size(), size_t(kThreads * kPosts));
  std::map<std::thread::id, uint64_t> last;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].seq, i);
    uint64_t time = got[i].event.get<ev::AnimationTick>()->time_us;
    // A thread's first event only records its time; each later one must exceed the time recorded
    // before it.
    auto [it, fresh] = last.emplace(got[i].thread, time);
    if (!fresh) {
      EXPECT_GT(time, it->second);
      it->second = time;
    }
  }
  EXPECT_EQ(last.size(), size_t(kThreads));
  EXPECT_EQ(sink.count(app_event_tag<ev::AnimationTick>), 0u);
}

}  // namespace
}  // namespace kgui
