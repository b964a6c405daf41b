/*
 * Checks how events reach widgets in a small tree: by broadcast, along a target's ancestors, at a
 * point, on a hover refresh and on animation frames. The fixture's widgets write their calls to
 * one shared log, so comparing it with a list checks both who was called and in what order. A test
 * first registers interests, which also runs a status pass and empties the log. Tests that look up
 * a point set the rectangles and run a frame as well before they deliver.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "kgui/testing/test_tree.h"
#include "kgui/ui/status_manager.h"

// Counts allocations on the test thread while `counting` is set; sanitizer builds keep their own allocator.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KGUI_COUNT_ALLOCATIONS 1
namespace {
thread_local bool counting = false;
thread_local int allocations = 0;
}  // namespace
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// A request for zero bytes becomes one byte, because malloc(0) may return null and that would be
// taken for running out of memory.
void* operator new(std::size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form is replaced too, so that whichever form the compiler calls, memory from malloc
// goes back to free.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace kgui {
namespace {

using testing::CallLog;
using testing::TestTree;
using testing::TestWidget;

constexpr uint16_t kWindowSize = UiNodeInterest::WINDOW_SIZE;  // Resized and ObscuredArea

// The tree is root with children a and b, and a holds a1 and a2. `tree` must stay the first
// member: the references below are initialised from it in declaration order.
struct Delivery : ::testing::Test {
  TestTree tree;
  TestWidget& root = tree.root();
  TestWidget& a = root.add("a");
  TestWidget& a1 = a.add("a1");
  TestWidget& a2 = a.add("a2");
  TestWidget& b = root.add("b");
  CallLog& log = *root.log;

  void SetUp() override {
    tree.status_pass();
    log.clear();
  }
  // Bits are added to those a widget already has, so a test may call this several times for
  // different widgets. The log is cleared last, so that it starts empty for the delivery under
  // test.
  void interest(std::initializer_list<TestWidget*> widgets, uint16_t bits) {
    for (TestWidget* w : widgets) w->node.add_interest(bits);
    tree.status_pass();
    log.clear();
  }
  // The path list root .. parent of `leaf` for a targeted delivery.
  std::vector<UiWidget*> path_to_a1() { return {&root, &a}; }
};

// Children are called before their parent here. The changed event (time 99) travels from a1 to a,
// whose Stop ends only that copy: b and root then start again from the event as broadcast, with
// time 7.
TEST_F(Delivery, BroadcastSurvivesStopsAndRestartsFromTheFirstBox) {
  interest({&a1, &a, &b, &root}, kWindowSize);
  a1.answer = [](TestWidget&, BoxedWidgetEvent e) {
    e.time_us = 99;  // handed on with Proceed: the next handler sees it
    return WidgetEventControl::proceed(std::move(e));
  };
  a.answer = TestWidget::answer_code(WidgetEventCode::Stop);
  tree.broadcast(WidgetEventItem::make<WidgetEventKind::Resized>(), 7);
  EXPECT_EQ(log, (CallLog{"a1:event Resized", "a:event Resized", "b:event Resized", "root:event Resized"}));
  EXPECT_EQ(a.events[0].time_us, 99u);
  EXPECT_EQ(b.events[0].time_us, 7u);
  EXPECT_EQ(root.events[0].time_us, 7u);
  EXPECT_FALSE(b.events[0].target);
}

TEST_F(Delivery, BroadcastNobodyWantsCallsNobodyAndAllocatesNothing) {
  interest({&a1}, UiNodeInterest::KEYS);
  // Built before counting starts, so that only the broadcast itself is measured.
  WidgetEventItem item = WidgetEventItem::make<WidgetEventKind::Resized>();
#ifdef KGUI_COUNT_ALLOCATIONS
  allocations = 0;
  counting = true;
#endif
  StatusManager::broadcast_event(root, tree.ctx(), std::move(item), 1);
#ifdef KGUI_COUNT_ALLOCATIONS
  // Counting ends before the check, since the test library may allocate while it evaluates and
  // reports.
  counting = false;
  EXPECT_EQ(allocations, 0);
#endif
  EXPECT_TRUE(log.empty());
}

// Focus is kind 16, so bit 12 of the bubbling mask decides, and it is set; Resized is kind 22, bit
// 18, which is clear. Resized therefore reaches root only when a1 answers Bubble.
TEST_F(Delivery, BubblingFollowsTheKindAndTheBubbleCode) {
  interest({&a1, &root}, kWindowSize | UiNodeInterest::KEYS);  // `a` is skipped: no interest
  struct Case {
    const char* name;
    WidgetEventItem item;
    WidgetEventCode a1_code;
    bool single;
    CallLog expected;
    WidgetEventCode result;
  };
  using Code = WidgetEventCode;
  const Case cases[] = {
      {"non-bubbling stops",
       WidgetEventItem::make<WidgetEventKind::Resized>(),
       Code::Proceed,
       false,
       {"a1:event Resized"},
       Code::Proceed},
      {"Bubble bubbles it",
       WidgetEventItem::make<WidgetEventKind::Resized>(),
       Code::Bubble,
       false,
       {"a1:event Resized", "root:event Resized"},
       Code::Proceed},
      {"bubbling kind goes on",
       WidgetEventItem::make<WidgetEventKind::Focus>(true),
       Code::Proceed,
       false,
       {"a1:event Focus", "root:event Focus"},
       Code::Proceed},
      {"PassThrough goes on like Proceed",
       WidgetEventItem::make<WidgetEventKind::Focus>(true),
       Code::PassThrough,
       false,
       {"a1:event Focus", "root:event Focus"},
       Code::Proceed},
      {"Stop stops",
       WidgetEventItem::make<WidgetEventKind::Focus>(true),
       Code::Stop,
       false,
       {"a1:event Focus"},
       Code::Stop},
      {"GiveBack returns the event",
       WidgetEventItem::make<WidgetEventKind::Focus>(true),
       Code::GiveBack,
       false,
       {"a1:event Focus"},
       Code::GiveBack},
      {"single never bubbles",
       WidgetEventItem::make<WidgetEventKind::Focus>(true),
       Code::Bubble,
       true,
       {"a1:event Focus"},
       Code::Proceed},
  };
  // The cases share a1 and the log, so both are set afresh in each round.
  for (const Case& c : cases) {
    log.clear();
    a1.answer = TestWidget::answer_code(c.a1_code);
    // The path runs from the root to the parent; the target a1 is not in it and is passed
    // separately.
    std::vector<UiWidget*> path = path_to_a1();
    AncestorsOver<std::vector<UiWidget*>, decltype([](UiWidget* w) -> UiWidget& { return *w; })> ancestors(path,
                                                                                                           path.size());
    WidgetEventControl r =
        StatusManager::propagate_event(c.single, BoxedWidgetEvent{c.item, a1.node.id(), 3}, ancestors, a1, tree.ctx());
    EXPECT_EQ(log, c.expected) << c.name;
    // Bubble and PassThrough steer the delivery but do not come out as its result: in these cases
    // the caller sees Proceed.
    EXPECT_EQ(r.code, c.result) << c.name;
    // The event comes back just with Proceed and GiveBack; after Stop there is none to read.
    EXPECT_EQ(r.event.has_value(), r.code == WidgetEventCode::Proceed || r.code == WidgetEventCode::GiveBack) << c.name;
  }
}

// With the path {root, a}, get(0) reads entry 2 - 1 - 0 = 1, which is a, and get(1) reads entry 0,
// the root. After next() one entry is consumed, so the length is 1 and parent() reads entry 0.
TEST_F(Delivery, AncestorsViewCountsFromTheParent) {
  interest({&a1, &a}, kWindowSize);
  size_t seen_len = 0;
  UiWidget* parent = nullptr;
  UiWidget* grandparent = nullptr;
  a1.answer = [](TestWidget&, BoxedWidgetEvent e) { return WidgetEventControl::bubble(std::move(e)); };
  std::vector<UiWidget*> path = path_to_a1();
  struct Probe final : public UiWidgetAncestors {
    std::vector<UiWidget*>& p;
    explicit Probe(std::vector<UiWidget*>& path) : p(path) {}
    size_t total() const override { return p.size(); }
    UiWidget& at(size_t i) const override { return *p[i]; }
  } ancestors(path);
  seen_len = ancestors.len();
  parent = ancestors.parent();
  grandparent = ancestors.get(1);
  EXPECT_EQ(seen_len, 2u);
  EXPECT_EQ(parent, &a);
  EXPECT_EQ(grandparent, &root);
  EXPECT_EQ(ancestors.get(2), nullptr);
  EXPECT_EQ(ancestors.next(), &a);
  EXPECT_EQ(ancestors.len(), 1u);
  EXPECT_EQ(ancestors.parent(), &root);
}

TEST_F(Delivery, PassThroughAtAPointMovesToTheRectangleUnderneath) {
  // a1 under b under a2; all take pointer events, b answers 6.
  a1.rect = {0, 0, 100, 100};
  a2.rect = {0, 0, 100, 100};
  b.rect = {0, 0, 50, 50};
  // These two cover the larger area but register no pointer interest, so a point that lies only in
  // them, such as (150, 150), finds no receiver.
  a.rect = root.rect = {0, 0, 200, 200};
  interest({&a1, &a2, &b}, UiNodeInterest::POINTER);
  a2.answer = TestWidget::answer_code(WidgetEventCode::PassThrough);
  b.answer = TestWidget::answer_code(WidgetEventCode::PassThrough);
  // The frame comes after the rectangles and interests are set, because points are looked up in
  // what it recorded.
  tree.frame();

  BoxedWidgetEvent move{WidgetEventItem::make<WidgetEventKind::PointerMove>(Offset{10, 10}), std::nullopt, 1};
  EXPECT_TRUE(tree.dispatch_at(move, 10, 10, UiNodeInterest::POINTER));
  // b is placed last, so it is on top; a1 was registered before a2.
  EXPECT_EQ(log, (CallLog{"b:event PointerMove", "a2:event PointerMove", "a1:event PointerMove"}));
  // The event was sent without a target; the delivery fills in the node it reached.
  EXPECT_EQ(a1.events[0].target, a1.node.id());

  // When every node answers 6 the delivery ends after the last of them; a point over nothing drops the event.
  log.clear();
  a1.answer = TestWidget::answer_code(WidgetEventCode::PassThrough);
  EXPECT_TRUE(tree.dispatch_at(move, 10, 10, UiNodeInterest::POINTER));
  EXPECT_EQ(log.size(), 3u);
  log.clear();
  EXPECT_TRUE(tree.dispatch_at(move, 150, 150, UiNodeInterest::POINTER));
  EXPECT_TRUE(log.empty());

  // A node taken out of the tree since the frame is not reached.
  a.remove(0);
  tree.status_pass();
  // No frame has run since the removal, so the recorded rectangles are still the old ones. The
  // point (75, 75) lies outside b but inside those of a1 and a2.
  EXPECT_FALSE(tree.dispatch_at(move, 75, 75, UiNodeInterest::POINTER));
}

// The window's hover state as a test sets it.
struct Hover final : HoverTracking {
  std::optional<Offset> pointer;
  NodeIdentity hovered = 0;
  int updates = 0;
  std::optional<Offset> last_pointer() const override { return pointer; }
  NodeIdentity hover_node() const override { return hovered; }
  // An empty node means the pointer is over nothing and is stored as 0. The count lets a test tell
  // a repeated refresh that changed nothing from one that set the same node again.
  void update_pointer_path(const UiNode& node) override {
    hovered = node ? node.id() : 0;
    ++updates;
  }
};

// a1 takes positions and b only hover, so the refresh over b changes the hovered node while the
// log stays at the single entry from a1.
TEST_F(Delivery, RefreshHoverMovesTheHoverAndDeliversThePosition) {
  a1.rect = {0, 0, 100, 100};
  b.rect = {100, 0, 200, 100};
  interest({&a1}, UiNodeInterest::POINTER);
  interest({&b}, UiNodeInterest::HOVER);
  tree.frame();
  Hover hover;
  hover.pointer = Offset{10, 10};
  StatusManager::refresh_hover(root, tree.ctx(), hover);
  EXPECT_EQ(hover.hovered, a1.node.id());
  EXPECT_EQ(log, (CallLog{"a1:event PointerMove"}));
  EXPECT_EQ(*a1.events[0].item.get<WidgetEventKind::PointerMove>(), (Offset{10, 10}));

  // Over the same node: nothing.
  StatusManager::refresh_hover(root, tree.ctx(), hover);
  EXPECT_EQ(hover.updates, 1);
  EXPECT_EQ(log.size(), 1u);

  // Over a hover-only node: the path moves, no position event; over nothing: the path is emptied.
  hover.pointer = Offset{150, 10};
  StatusManager::refresh_hover(root, tree.ctx(), hover);
  EXPECT_EQ(hover.hovered, b.node.id());
  hover.pointer = Offset{500, 500};
  StatusManager::refresh_hover(root, tree.ctx(), hover);
  EXPECT_EQ(hover.hovered, 0u);
  EXPECT_EQ(log.size(), 1u);
}

// A parent comes before its children here, the reverse of a broadcast: a precedes a2. a1 did not
// subscribe and is passed over.
TEST_F(Delivery, AnimationFramesReachOnlySubscribersInPreOrder) {
  tree.animation_frame(1);  // nobody subscribed
  EXPECT_TRUE(log.empty());
  interest({&a, &a2, &b}, UiNodeInterest::ANIMATION_FRAMES);
  tree.animation_frame(2);
  EXPECT_EQ(log, (CallLog{"a:frame 2", "a2:frame 2", "b:frame 2"}));
}

}  // namespace
}  // namespace kgui
