#include "kgui/ui/ui_node/ui_node.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "kgui/app_event/app_event.h"
#include "kgui/testing/fake_app_event_sink.h"

namespace kgui::ui_node_test {
namespace {

using S = UiNodeStatus;
using testing::FakeAppEventSink;

// A linked chain root <- mid <- leaf with every status bit cleared, as after a status pass.
struct Chain {
  UiNode root = UiNode::create();
  UiNode mid = UiNode::create();
  UiNode leaf = UiNode::create();
  Chain() {
    link(mid, root, 0);
    link(leaf, mid, 3);
    for (const UiNode* n : {&root, &mid, &leaf}) {
      UiNodeCell::store(n->cell().status, 0);
      UiNodeCell::store(n->cell().subtree_status, 0);
    }
  }
  static void link(const UiNode& child, const UiNode& parent, uint32_t index) {
    CellLock lock(child.cell());
    child.cell().set_parent(parent.v);
    child.cell().child_index = index;
  }
};

// The roots that the captured frame requests (tag 12) carry.
std::vector<NodeIdentity> frame_requests(FakeAppEventSink& sink) {
  std::vector<NodeIdentity> roots;
  for (auto& e : sink.take()) {
    if (auto* r = e.event.get<ev::RequestStatusPass>()) roots.push_back(r->root);
  }
  return roots;
}

TEST(UiNode, NewNodeCountsAsPendingAndPostsNothing) {
  FakeAppEventSink sink;
  for (bool tree_changed : {false, true}) {
    UiNode node = UiNode::create();
    EXPECT_EQ(node.status(), S::TREE_CHANGED);
    node.mark_dirty(tree_changed);
    EXPECT_EQ(node.status(), S::TREE_CHANGED | S::DIRTY);
  }
  EXPECT_EQ(sink.take().size(), 0u);
}

TEST(UiNode, BurstOfMarksOnAnIdleWindowPostsOneFrameRequest) {
  FakeAppEventSink sink;
  Chain c;
  c.leaf.mark_dirty(false);
  c.mid.mark_dirty(true);
  c.leaf.request_focus();
  c.leaf.add_interest(UiNodeInterest::KEYS);
  c.root.mark_dirty(false);
  EXPECT_EQ(frame_requests(sink), std::vector<NodeIdentity>{c.root.id()});
  EXPECT_EQ(c.root.subtree_status(), S::DIRTY | S::TREE_CHANGED | S::FOCUS_REQUEST | S::INTEREST_ADDED);
  EXPECT_EQ(c.mid.subtree_status(), S::DIRTY | S::FOCUS_REQUEST | S::INTEREST_ADDED);
  EXPECT_EQ(c.root.subtree_interest(), UiNodeInterest::KEYS);
}

TEST(UiNode, ClimbStopsWhereTheBitsAreAlready) {
  FakeAppEventSink sink;
  Chain c;
  // The node itself already has the bit: nothing changes above it.
  UiNodeCell::store(c.leaf.cell().status, S::DIRTY);
  c.leaf.mark_dirty(false);
  EXPECT_EQ(c.mid.subtree_status(), 0);
  EXPECT_TRUE(frame_requests(sink).empty());

  // An ancestor already marked for UPDATE_REQUEST stops the climb there; it has nothing pending, so a request
  // naming it (not a window root) is posted.
  UiNodeCell::store(c.mid.cell().subtree_status, S::UPDATE_REQUEST);
  c.leaf.request_update();
  EXPECT_EQ(c.root.subtree_status(), 0);
  EXPECT_EQ(frame_requests(sink), std::vector<NodeIdentity>{c.mid.id()});

  // Within 0x263 a stop at a marked ancestor posts nothing.
  UiNodeCell::store(c.mid.cell().subtree_status, S::DIRTY);
  UiNodeCell::store(c.leaf.cell().status, 0);
  c.leaf.mark_dirty(false);
  EXPECT_TRUE(frame_requests(sink).empty());
}

TEST(UiNode, FocusRequestDropsAncestorsPendingRequests) {
  FakeAppEventSink sink;
  Chain c;
  UiNodeCell::store(c.mid.cell().status, S::FOCUS_REQUEST);
  c.leaf.request_focus();
  EXPECT_EQ(c.mid.status(), 0);
  EXPECT_EQ(c.leaf.status(), S::FOCUS_REQUEST);
  // A second request does nothing.
  c.leaf.request_focus();
  EXPECT_EQ(frame_requests(sink).size(), 1u);

  // A focused node's request gives its focus up: an ancestor's pending request stays.
  Chain f;
  UiNodeCell::store(f.mid.cell().status, S::FOCUS_REQUEST);
  UiNodeCell::store(f.leaf.cell().status, S::FOCUSED);
  f.leaf.request_focus();
  EXPECT_EQ(f.mid.status(), S::FOCUS_REQUEST);
  EXPECT_EQ(f.leaf.status(), S::FOCUSED | S::FOCUS_REQUEST);
}

TEST(UiNode, RemoveInterestLeavesAncestorsWordsForThePass) {
  FakeAppEventSink sink;
  Chain c;
  c.leaf.add_interest(UiNodeInterest::POINTER | UiNodeInterest::KEYS);
  c.leaf.remove_interest(UiNodeInterest::POINTER);
  EXPECT_EQ(c.leaf.interest(), UiNodeInterest::KEYS);
  EXPECT_EQ(c.root.subtree_interest(), UiNodeInterest::POINTER | UiNodeInterest::KEYS);
  EXPECT_TRUE(c.root.subtree_status() & S::INTEREST_REMOVED);
}

TEST(UiNode, ScheduleRenderAndRequestRedraw) {
  FakeAppEventSink sink;
  struct Case {
    const char* name;
    uint16_t leaf_status;
    bool marks;  // RENDER_REQUEST set up the chain
    bool posts;  // AppEvent 8
  };
  const Case cases[] = {
      {"idle", 0, true, true},
      {"dirty pending", S::DIRTY, false, false},
      {"tree change pending", S::TREE_CHANGED, false, false},
      {"laid out this frame", S::LAYOUT_NOW, false, true},
      {"rendered this frame", S::RENDER_NOW, false, true},
  };
  for (const Case& k : cases) {
    Chain c;
    UiNodeCell::store(c.leaf.cell().status, k.leaf_status);
    c.leaf.schedule_render();
    EXPECT_EQ(static_cast<bool>(c.leaf.status() & S::RENDER_REQUEST), k.marks) << k.name;
    EXPECT_EQ(static_cast<bool>(c.root.subtree_status() & S::RENDER_REQUEST), k.marks) << k.name;
    auto got = sink.take();
    ASSERT_EQ(got.size(), k.posts ? 1u : 0u) << k.name;
    if (k.posts) {
      EXPECT_EQ(got[0].event.get<ev::ScheduleRender>()->root, c.root.id()) << k.name;
    }
  }

  Chain c;
  c.root.request_redraw();  // no parent: nothing
  EXPECT_EQ(sink.take().size(), 0u);
  c.leaf.request_redraw();
  c.leaf.add_interest(UiNodeInterest::ANIMATION_FRAMES);
  sink.take();
  c.leaf.request_redraw();
  auto got = sink.take();
  ASSERT_EQ(got.size(), 1u);
  auto* frame = got[0].event.get<ev::ImmediateFrame>();
  EXPECT_EQ(frame->root, c.root.id());
  EXPECT_EQ(frame->node, nullptr);  // a node with animation frames is not named
}

TEST(UiNode, RedrawNamesTheAskingNode) {
  FakeAppEventSink sink;
  Chain c;
  c.leaf.request_redraw();
  auto got = sink.take();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_NE(got[0].event.get<ev::ImmediateFrame>()->node, nullptr);
  EXPECT_EQ(*got[0].event.get<ev::ImmediateFrame>()->node, c.leaf);
}

TEST(UiNode, RootPathsAndDetach) {
  FakeAppEventSink sink;
  Chain c;
  std::vector<uint32_t> path;
  EXPECT_EQ(c.leaf.root(), c.root.id());
  EXPECT_TRUE(c.leaf.index_path_to(c.root.id(), path));
  EXPECT_EQ(path, (std::vector<uint32_t>{3, 0}));
  EXPECT_TRUE(c.leaf.index_path_to(c.leaf.id(), path));
  EXPECT_TRUE(path.empty());
  UiNode stranger = UiNode::create();
  EXPECT_FALSE(c.leaf.index_path_to(stranger.id(), path));
  EXPECT_EQ(path, (std::vector<uint32_t>{3, 0}));
  std::vector<UiNode> up;
  c.leaf.ancestors(up);
  EXPECT_EQ(up, (std::vector<UiNode>{c.mid, c.root}));
  // The whole chain from the top node matches; a part of it, a longer one or another node does not.
  EXPECT_TRUE(c.leaf.has_ancestors(std::vector<UiNode>{c.root, c.mid}));
  EXPECT_TRUE(c.root.has_ancestors({}));
  EXPECT_FALSE(c.leaf.has_ancestors(std::vector<UiNode>{c.mid}));
  EXPECT_FALSE(c.leaf.has_ancestors(std::vector<UiNode>{stranger, c.root, c.mid}));
  EXPECT_FALSE(c.leaf.has_ancestors(std::vector<UiNode>{c.root, stranger}));

  c.mid.detach();
  EXPECT_EQ(c.leaf.root(), c.mid.id());
  EXPECT_TRUE(c.leaf.has_ancestors(std::vector<UiNode>{c.mid}));
  EXPECT_TRUE(sink.take().empty());

  UiNodeCell::store(c.leaf.cell().status, S::FOCUSED);
  c.leaf.detach();
  auto got = sink.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(*got[0].event.get<ev::NodeReleased>()->node, c.leaf);
}

// The hover update compares a node's chain with its record while a worker thread may detach and re-link a
// node of it. The comparison reads the links without the cells' locks: under ThreadSanitizer this shows the
// reads race with nothing, and once the worker is done the answers follow the links it left.
TEST(UiNode, ChainComparedWhileAnotherThreadRelinks) {
  Chain c;
  const std::vector<UiNode> whole{c.root, c.mid}, cut{c.mid};
  std::atomic<bool> stop{false};
  std::thread relinker([&] {
    for (int i = 0; i < 20'000; ++i) {
      c.mid.detach();
      Chain::link(c.mid, c.root, 0);
    }
    stop = true;
  });
  while (!stop) {
    (void)c.leaf.has_ancestors(whole);
    (void)c.leaf.has_ancestors(cut);
  }
  relinker.join();
  EXPECT_TRUE(c.leaf.has_ancestors(whole));
  EXPECT_FALSE(c.leaf.has_ancestors(cut));
  c.mid.detach();
  EXPECT_FALSE(c.leaf.has_ancestors(whole));
  EXPECT_TRUE(c.leaf.has_ancestors(cut));
}

TEST(UiNode, WindowPostsNameTheRoot) {
  FakeAppEventSink sink;
  Chain c;
  c.leaf.post_to_window(c.mid.id());
  c.leaf.post_ime_state(true);
  c.leaf.post_clear_focus();
  UiNodeCell::store(c.leaf.cell().status, S::FOCUSED);
  c.leaf.focus_plain();  // focused: no request, only the input-method post
  auto got = sink.take();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].event.get<ev::RemoveLayer>()->root, c.root.id());
  EXPECT_EQ(got[0].event.get<ev::RemoveLayer>()->layer_node, c.mid.id());
  EXPECT_TRUE(got[1].event.get<ev::ImeAllowed>()->allowed);
  EXPECT_EQ(got[2].event.get<ev::ClearFocus>()->root, c.root.id());
  EXPECT_FALSE(got[3].event.get<ev::ImeAllowed>()->allowed);
  EXPECT_EQ(c.leaf.status(), S::FOCUSED);
}

TEST(UiNode, UiScaleIsPostedToTheRootInRoundedClampedUnits) {
  FakeAppEventSink sink;
  Chain c;
  struct Case {
    float scale;
    uint32_t units;
  };
  const Case cases[] = {{1.25f, 1280}, {0.9f, 922},         {1.0f / 2048, 1},       {-2.0f, 0},
                        {NAN, 0},      {5e6f, 4294967295u}, {INFINITY, 4294967295u}};
  for (const Case& k : cases) c.leaf.set_ui_scale(k.scale);
  auto got = sink.take();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].event.get<ev::SetUiScale>()->root, c.root.id()) << cases[i].scale;
    EXPECT_EQ(got[i].event.get<ev::SetUiScale>()->scale, cases[i].units) << cases[i].scale;
  }
}

}  // namespace
}  // namespace kgui::ui_node_test
