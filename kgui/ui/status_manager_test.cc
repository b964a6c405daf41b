/*
 * Marks nodes, runs passes and compares three results: the returned bits, the nodes' own and
 * subtree words, and the ordered call log. Most tests work on a five-widget tree that the fixture
 * first brings to rest, so whatever appears later comes from the test's own marks. A pass turns
 * requests into layout and render bits and the frame after it clears them; a test that skips the
 * frame can therefore inspect what the pass left. The last test marks leaves from worker threads
 * while passes run.
 */
#include "kgui/ui/status_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kgui/app_event/app_event.h"
#include "kgui/testing/test_tree.h"

namespace kgui::status_manager_test {
namespace {

using S = UiNodeStatus;
using testing::CallLog;
using testing::TestTree;
using testing::TestWidget;

// root(a(a1, a2), b) after a first pass: linked, nothing pending.
struct StatusPass : ::testing::Test {
  // Declared first because members initialise in order and the references below bind into it. The
  // order of the adds fixes pre-order as root, a, a1, a2, b, which the focus and log expectations
  // rely on.
  TestTree tree;
  TestWidget& root = tree.root();
  TestWidget& a = root.add("a");
  TestWidget& a1 = a.add("a1");
  TestWidget& a2 = a.add("a2");
  TestWidget& b = root.add("b");
  CallLog& log = *root.log;

  void SetUp() override {
    // The first pass logs attach calls and leaves layout and render bits; the frame clears the
    // bits, and the log is emptied last so that tests start from nothing.
    tree.status_pass();
    tree.frame();
    log.clear();
    tree.sink.take();
  }
  // A pass and the frame after it, as a frame request leads to.
  uint16_t pass_and_frame(std::optional<uint8_t> mask = std::nullopt, bool updates = true) {
    // Taken before the frame, so the result covers the pass alone.
    uint16_t changed = tree.status_pass(mask, updates);
    tree.frame();
    return changed;
  }
};

TEST_F(StatusPass, FirstPassLinksAndAttachesEveryNode) {
  TestTree fresh;
  TestWidget& x = fresh.root().add("x");
  TestWidget& y = x.add("y");
  uint16_t changed = fresh.status_pass();
  EXPECT_EQ(changed & 0xFF, 0xF7);  // the re-link marks the subtree for everything that follows
  // The parent is attached before its child.
  EXPECT_EQ(*fresh.root().log, (CallLog{"x:attached", "y:attached"}));
  EXPECT_EQ(y.node.parent(), x.node);
  EXPECT_EQ(x.node.parent(), fresh.root().node);
  // What is left is for the frame: laid out and rendered.
  for (const UiNode* n : {&fresh.root().node, &x.node, &y.node}) {
    EXPECT_EQ(n->status(), S::LAYOUT_NOW) << n->status();
  }
  EXPECT_EQ(x.node.subtree_status(), S::LAYOUT_NOW | S::RENDER_NOW);
  fresh.frame();
  EXPECT_EQ(fresh.root().node.status() | fresh.root().node.subtree_status(), 0);
}

TEST_F(StatusPass, CleanTreeReturnsZeroAndCallsNobody) {
  EXPECT_EQ(tree.status_pass(), 0);
  EXPECT_TRUE(log.empty());
}

TEST_F(StatusPass, MaskLimitsThePhases) {
  // Sets both DIRTY and TREE_CHANGED, so the 0x01 mask below can pick out one and leave the other
  // pending.
  b.node.mark_dirty(true);
  a2.node.request_focus();
  EXPECT_EQ(tree.status_pass(uint8_t{0x01}), 0x01);
  EXPECT_TRUE(b.node.status() & S::TREE_CHANGED);  // left in place

  // Re-link, then DIRTY and the updates that the re-link marked.
  EXPECT_EQ(pass_and_frame(uint8_t{0x83}), 0x83);
  EXPECT_EQ(b.node.status() & S::TREE_CHANGED, 0);
  EXPECT_EQ(a2.node.status(), S::FOCUS_REQUEST);  // 0x83 never runs the focus phase
  // b kept its parent, so nothing is attached, and the re-link's update mark is no widget's own
  // request, so no on_update runs.
  EXPECT_TRUE(log.empty());

  // The request (0x200) is seen in one turn and the FOCUSED bit it became (0x100) in a later one;
  // the result is the OR of both.
  EXPECT_EQ(tree.status_pass() & 0xFF00, 0x200 | 0x100);
  EXPECT_EQ(a2.node.status(), S::FOCUSED);
}

TEST_F(StatusPass, MovedNodeIsAttachedOnceAndUnchangedSubtreesAreOnlyMarked) {
  // Move a1 (with a child) from a to b.
  TestWidget& a1c = a1.add("a1c");
  pass_and_frame();
  log.clear();
  // Only the box moves; the widget stays where it is, so the reference a1 remains usable.
  UiWidgetBox moved = std::move(a.kids.items[0]);
  a.kids.items.erase(a.kids.items.begin());
  b.kids.items.push_back(std::move(moved));
  // Both parents' child lists changed, so both are marked: a for a2's new index, b for its new
  // child.
  a.node.mark_dirty(true);
  b.node.mark_dirty(true);

  pass_and_frame();
  // a1c moved along but kept its parent, and a2 only changed index, so neither is called.
  EXPECT_EQ(log, (CallLog{"a1:attached"}));
  EXPECT_EQ(a1.node.parent(), b.node);
  EXPECT_EQ(a2.node.child_index(), 0u);
  EXPECT_EQ(a1c.node.parent(), a1.node);
  EXPECT_EQ(tree.status_pass(), 0);

  // Re-linking a subtree whose parents did not change calls nobody but marks it all for the frame.
  log.clear();
  root.node.mark_dirty(true);
  // This mask ends the pass right after the re-link, before later phases consume the marks being
  // checked.
  uint16_t changed = tree.status_pass(uint8_t{0x02});
  EXPECT_EQ(changed, 0x02);  // the marks the re-link leaves are outside the mask
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(a1c.node.status(), 0);
  // 0xF5 is the low byte without 0x02, the re-link bit just handled, and 0x08, the render request.
  EXPECT_EQ(a1c.node.subtree_status(), 0xF5);
  EXPECT_EQ(root.node.subtree_status() & 0xF5, 0xF5);
}

TEST_F(StatusPass, UpdatesRunChildrenFirst) {
  a.node.request_update();
  a1.node.request_update();
  root.node.request_update();
  b.node.request_update();
  // With updates off the bit is still reported but its phase does not run, so the requests survive
  // for the next pass.
  EXPECT_EQ(tree.status_pass(std::nullopt, false), 0x80);
  EXPECT_TRUE(log.empty());
  tree.status_pass();
  EXPECT_EQ(log, (CallLog{"a1:update", "a:update", "b:update", "root:update"}));
  EXPECT_EQ(root.node.subtree_status() & S::UPDATE_REQUEST, 0);
}

TEST_F(StatusPass, FirstRequesterInPreOrderGetsFocus) {
  for (TestWidget* w : {&a, &a2, &b}) w->node.add_interest(UiNodeInterest::KEYS);
  pass_and_frame();
  // b asks first but a2 precedes it in the tree, so the order of the requests does not decide.
  b.node.request_focus();
  a2.node.request_focus();
  tree.status_pass();
  EXPECT_EQ(log, (CallLog{"a2:event Focus", "a:event Focus"}));  // `Focus` bubbles to the interested parent
  ASSERT_EQ(a2.events.size(), 1u);
  EXPECT_TRUE(*a2.events[0].item.get<WidgetEventKind::Focus>());
  EXPECT_EQ(a2.events[0].target, a2.node.id());
  EXPECT_EQ(b.node.status(), 0);  // dropped, no event
  EXPECT_TRUE(root.node.subtree_status() & S::FOCUSED);
  EXPECT_TRUE(a.node.subtree_status() & S::FOCUSED);
  EXPECT_EQ(StatusManager::find_focused(root), a2.node);

  // A focused requester gives focus up.
  log.clear();
  a2.node.request_focus();
  tree.status_pass();
  EXPECT_EQ(log, (CallLog{"a2:event Focus", "a:event Focus"}));
  // Clearing the log leaves `events` alone, so index 1 is the second event, the loss of focus.
  EXPECT_FALSE(*a2.events[1].item.get<WidgetEventKind::Focus>());
  EXPECT_EQ(a2.node.status(), 0);
  EXPECT_EQ(root.node.subtree_status() & S::FOCUSED, 0);
  EXPECT_FALSE(StatusManager::find_focused(root));
}

TEST_F(StatusPass, ReleaseOnlyTakesFocusFromTheWindow) {
  a2.node.request_focus();
  pass_and_frame();
  b.node.request_focus();
  // Called directly, since a pass would give b the focus. b's request is used up all the same.
  StatusManager::apply_focus(root, true, tree.ctx());
  EXPECT_EQ(a2.node.status() & S::FOCUSED, 0);
  EXPECT_EQ(b.node.status(), 0);
}

TEST_F(StatusPass, InterestIsRecomputedAfterRemoval) {
  a1.node.add_interest(UiNodeInterest::HOVER);
  b.node.add_interest(UiNodeInterest::KEYS);
  tree.status_pass();
  EXPECT_EQ(root.node.subtree_interest(), UiNodeInterest::HOVER | UiNodeInterest::KEYS);
  a1.node.remove_interest(UiNodeInterest::HOVER);
  // Removal leaves the ancestors' words too wide until a pass recomputes them; they may admit too
  // much meanwhile, never too little.
  EXPECT_EQ(root.node.subtree_interest(), UiNodeInterest::HOVER | UiNodeInterest::KEYS);
  tree.status_pass();
  EXPECT_EQ(root.node.subtree_interest(), UiNodeInterest::KEYS);
  EXPECT_EQ(a.node.subtree_interest(), 0);
  // A subtree word covers only what lies below the node, so b's own KEYS shows in root's word and
  // not here.
  EXPECT_EQ(b.node.subtree_interest(), 0);
}

TEST_F(StatusPass, DirtyAndRenderRequestsConvertAlongTheirPaths) {
  a1.node.mark_dirty(false);
  b.node.mark_render();
  // Each turn adds what the root's words carry: DIRTY and RENDER_REQUEST, then what they became.
  EXPECT_EQ(tree.status_pass(uint8_t{0x7F}), 0x1D);
  EXPECT_EQ(a1.node.status(), S::LAYOUT_NOW);
  EXPECT_EQ(a.node.subtree_status(), S::LAYOUT_NOW);
  EXPECT_EQ(b.node.status(), S::RENDER_NOW);
  EXPECT_EQ(a2.node.status(), 0);
  // Merges a1's path into the bit b already carries, so the next call clears both; in the reverse
  // order a1's path would keep RENDER_NOW.
  StatusManager::replace_bits(root, S::LAYOUT_NOW, S::RENDER_NOW);
  StatusManager::replace_bits(root, S::RENDER_NOW, 0);
  for (TestWidget* w : {&root, &a, &a1, &a2, &b}) EXPECT_EQ(w->node.status() | w->node.subtree_status(), 0);
}

TEST_F(StatusPass, HandlersMayChangeTheTreeBelowThemselvesMidWalk) {
  // Each hook removes its children and adds new ones, which the same pass then links.
  int added = 0;
  auto rebuild = [&](TestWidget& w) {
    while (w.kids.len()) w.remove(0);
    // The cap bounds the rebuilding: a call made after six adds only removes. That a ends with one
    // child shows its last call came before the cap.
    if (added < 6) w.add("new" + std::to_string(added++));
  };
  for (TestWidget* w : {&a, &b}) {
    // One interest for each kind of delivery below: focus, animation frame and resize.
    w->node.add_interest(UiNodeInterest::KEYS | UiNodeInterest::ANIMATION_FRAMES | UiNodeInterest::WINDOW_SIZE);
    w->on_call = rebuild;
  }
  tree.status_pass();
  a.node.request_update();
  b.node.request_update();
  tree.status_pass();
  a.node.request_focus();
  tree.status_pass();
  tree.broadcast(WidgetEventItem::make<WidgetEventKind::Resized>());
  tree.animation_frame(5);
  // Links the children added by the animation handlers; the parent check below needs it.
  tree.status_pass();
  EXPECT_EQ(a.kids.len(), 1u);
  EXPECT_EQ(a.child(0).node.parent(), a.node);
  EXPECT_GE(added, 6);
}

TEST(StatusPassThreads, ClimbsFromWorkersDuringPasses) {
  TestTree tree;
  std::vector<TestWidget*> leaves;
  for (int i = 0; i < 4; ++i) {
    TestWidget& branch = tree.root().add("branch");
    for (int j = 0; j < 8; ++j) leaves.push_back(&branch.add("leaf"));
  }
  tree.status_pass();
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        // Workers start 11 leaves apart. As 32 leaves is a multiple of the four actions, a worker
        // repeats one action on a given leaf, but workers differ: leaf 1 gets add_interest from
        // worker 1 (i = 22) and remove_interest from worker 2 (i = 11).
        const UiNode& n = leaves[(t * 11 + i) % leaves.size()]->node;
        switch (i % 4) {
          case 0: n.mark_dirty(false); break;
          case 1: n.request_update(); break;
          case 2: n.add_interest(UiNodeInterest::HOVER); break;
          case 3: n.remove_interest(UiNodeInterest::HOVER); break;
        }
      }
    });
  }
  for (int pass = 0; pass < 200; ++pass) tree.status_pass();
  stop = true;
  for (auto& w : workers) w.join();
  // Handles marks that landed after the loop's last pass; with the workers joined, no more can
  // arrive.
  tree.status_pass();
  // 0xEB leaves out 0x04 and 0x10, the layout and render bits, which stay set because no frame
  // runs here.
  EXPECT_EQ(tree.root().node.status() & 0xEB, 0);
  EXPECT_EQ(tree.root().node.subtree_status() & 0xEB, 0);
  // Thread timing decides which leaves keep HOVER, so the root is compared with their actual
  // union.
  uint16_t any = 0;
  for (TestWidget* leaf : leaves) any |= leaf->node.interest();
  EXPECT_EQ(tree.root().node.subtree_interest() & UiNodeInterest::HOVER, any & UiNodeInterest::HOVER);
}

}  // namespace
}  // namespace kgui::status_manager_test
