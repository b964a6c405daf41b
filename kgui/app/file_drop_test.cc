// Files dragged over a harness window: the path list, the hover target's changes and the drop read at the
// global cursor.

#include "kgui/app/file_drop.h"

#include <gtest/gtest.h>

#include "kgui/app/pointer_dispatch.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/window_events.h"

namespace kgui {
namespace {

using testing::TestTree;
using testing::TestWidget;

TEST(FileDrop, PathsAreEqualByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Traced through the split: "a//b/" gives a, "", b, "" and loses the empty parts, leaving a, b.
  // "/a" keeps an empty first component, so it differs from "a". "./a" keeps its ".", which is
  // dropped only after another component.
  const Case cases[] = {
      {"a//b/", "a/b", true},
      {"/home/x/./y", "/home/x/y", true},
      {"/a", "a", false},
      {"./a", "a", false},
      {"a/b", "a/c", false},
      {"a/b", "a/b/c", false},
      {"/tmp/f.png", "/tmp/f.png", true},
  };
  for (const Case& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(FileDrop, ListIsReplacedNotChanged) {
  FileDropState s;
  s.add_path("/a/b");
  s.add_path("/a//b/");  // the same file
  // A second reference to the list, as a widget holds one after a hover. Adding "/c" builds a new
  // vector and swaps the pointer, so this one must still hold a single path, also after the reset.
  PathList kept = s.dropped_paths;
  s.add_path("/c");
  EXPECT_EQ(*kept, (std::vector<std::string>{"/a/b"}));
  EXPECT_EQ(*s.dropped_paths, (std::vector<std::string>{"/a/b", "/c"}));
  s.reset();
  EXPECT_TRUE(s.dropped_paths->empty());
  EXPECT_EQ(*kept, (std::vector<std::string>{"/a/b"}));
}

// Two file-accepting widgets side by side, and empty space below them.
struct DropWindow {
  TestTree tree;
  testing::ManualUiClock clock{1'000'000};
  TestWidget& a = tree.root().add("a");
  TestWidget& b = tree.root().add("b");

  DropWindow() {
    a.rect = {0, 0, 100, 100};
    b.rect = {100, 0, 200, 100};
    a.node.add_interest(UiNodeInterest::FILES);
    b.node.add_interest(UiNodeInterest::FILES);
    tree.status_pass();
    tree.frame();
  }
  // The window's own drop state, which dispatched events change too, so a test can call
  // file_hover_at on it directly or go through dispatch and check the same object.
  FileDropState& files() { return window_input(*tree.window).files; }
  // The kinds of the file events `w` got; forgets them.
  static std::vector<WidgetEventKind> kinds(TestWidget& w) {
    std::vector<WidgetEventKind> out;
    for (BoxedWidgetEvent& e : w.events) out.push_back(e.item.kind());
    w.events.clear();
    return out;
  }
  // Device pixels of a logical point.
  PointF px(float x, float y) { return {x * tree.ctx().meta.scale, y * tree.ctx().meta.scale}; }
};

TEST(FileDrop, HoverMovesBetweenTargetsAndCancelsOnceOverEmptySpace) {
  DropWindow w;
  w.files().add_path("/f");
  UiView* view = w.tree.view.get();
  EXPECT_TRUE(file_hover_at(w.files(), view, 50, 50, 0));
  EXPECT_EQ(DropWindow::kinds(w.a), std::vector{WidgetEventKind::FileHover});
  // The point now hits b while the remembered target is a, so this one call sends the cancel to a
  // and then the hover to b.
  EXPECT_TRUE(file_hover_at(w.files(), view, 150, 50, 0));
  EXPECT_EQ(DropWindow::kinds(w.a), std::vector{WidgetEventKind::FileHoverCancel});
  EXPECT_EQ(DropWindow::kinds(w.b), std::vector{WidgetEventKind::FileHover});
  // Over empty space: cancelled once, then nothing more.
  EXPECT_TRUE(file_hover_at(w.files(), view, 150, 300, 0));
  // The move before this one already swapped the target for an empty node, so there is nobody left
  // to cancel. True here means that no widget was under the point, not that one took the event.
  EXPECT_TRUE(file_hover_at(w.files(), view, 160, 300, 0));
  EXPECT_EQ(DropWindow::kinds(w.b), std::vector{WidgetEventKind::FileHoverCancel});
  EXPECT_FALSE(w.files().file_hover_target);
  // Back onto a: a hover, and b hears nothing.
  EXPECT_TRUE(file_hover_at(w.files(), view, 10, 10, 0));
  EXPECT_EQ(DropWindow::kinds(w.a), std::vector{WidgetEventKind::FileHover});
  EXPECT_TRUE(DropWindow::kinds(w.b).empty());
  // The null check comes before any use of the state, so a stays the remembered target.
  EXPECT_TRUE(file_hover_at(w.files(), nullptr, 10, 10, 0));  // no view: nothing to do
}

TEST(FileDrop, DropLandsAtTheCursorWithTheWholeList) {
  DropWindow w;
  dispatch_to_window(*w.tree.app, w.tree.window->window_id, wev_item::FileHover{"/one", w.px(150, 50)});
  EXPECT_TRUE(w.files().file_hovering);
  EXPECT_EQ(DropWindow::kinds(w.b), std::vector{WidgetEventKind::FileHover});
  // The shell's drop, read where the cursor is now (over b).
  testing::set_native(
      w.tree,
      NativeWindowAnswers{.key_window = true, .scale = w.tree.ctx().meta.window_scale, .cursor = w.px(120, 20)});
  testing::inject(w.tree, kshell::wev::DroppedFile{"/two"});
  // The check above emptied b's events, so exactly one means the drop arrived alone, with no hover
  // or cancel before it.
  ASSERT_EQ(w.b.events.size(), 1u);
  const FileHover* drop = w.b.events[0].item.get<WidgetEventKind::FileDrop>();
  ASSERT_NE(drop, nullptr);
  // The dropped path is appended to the one from the hover. The event shares ownership of the
  // list, so it can still be read although the state has been reset by now.
  EXPECT_EQ(*drop->paths, (std::vector<std::string>{"/one", "/two"}));
  // The cursor was given in device pixels, (120, 20) times the scale, and the widget gets a
  // logical point; the tolerance covers float rounding on the way there and back.
  EXPECT_NEAR(drop->point.x, 120, 1e-3);
  EXPECT_NEAR(drop->point.y, 20, 1e-3);
  EXPECT_TRUE(w.files().dropped_paths->empty());
  EXPECT_FALSE(w.files().file_hovering);
  EXPECT_FALSE(w.files().tracking.active());
}

TEST(FileDrop, DropOutsideTheContentDeliversNothingAndResets) {
  DropWindow w;
  // Left of the content, below it, and off both axes. The negative points need no px(), since
  // their sign puts them outside at any scale.
  for (PointF outside : {PointF{-1, 10}, w.px(10, 601), PointF{-1, -1}}) {
    dispatch_to_window(*w.tree.app, w.tree.window->window_id, wev_item::FileDrop{"/x", outside});
    EXPECT_TRUE(DropWindow::kinds(w.a).empty());
    // A drop that finds no widget must still clear the list, or its path would turn up in the next
    // drag.
    EXPECT_TRUE(w.files().dropped_paths->empty());
  }
}

TEST(FileDrop, CancelTellsTheLastTargetAndResets) {
  DropWindow w;
  dispatch_to_window(*w.tree.app, w.tree.window->window_id, wev_item::FileHover{"/one", w.px(50, 50)});
  // Called only to discard the hover, so that the next check sees the cancel alone.
  DropWindow::kinds(w.a);
  dispatch_to_window(*w.tree.app, w.tree.window->window_id, wev_item::FileHoverCancelled{});
  EXPECT_EQ(DropWindow::kinds(w.a), std::vector{WidgetEventKind::FileHoverCancel});
  EXPECT_TRUE(w.files().dropped_paths->empty());
  EXPECT_FALSE(w.files().tracking.active());
  // The next drag starts afresh.
  dispatch_to_window(*w.tree.app, w.tree.window->window_id, wev_item::FileHover{"/two", w.px(50, 50)});
  // Had the cancel kept the list, "/one" would still stand before "/two".
  EXPECT_EQ(*w.files().dropped_paths, std::vector<std::string>{"/two"});
}

}  // namespace
}  // namespace kgui
