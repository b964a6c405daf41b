#pragma once

// Shell window events into a TestTree's window, through the same handling the event loop runs for a native
// window (kgui/app/window_event_dispatch.h).
//
//   kgui::testing::TestTree tree;
//   kgui::testing::inject(tree, kshell::wev::CursorMoved{10, 10});
//   kgui::testing::set_native(tree, {.key_window = false});   // the next focus event reads a focus loss
//   ASSERT_TRUE(kgui::testing::click_middle(tree, button.node));  // a user's left click on the button
//
// The tree's window has no native window: it answers the handling's questions from a stand-in, focused,
// visible, not maximized and at the tree's scale until the test sets another.

#include <optional>

#include "kgui/app/window_input.h"
#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/test_tree.h"
#include "kshell/event_loop/window_event.h"

namespace kgui::testing {

void inject(TestTree& tree, kshell::WindowEvent event);
void set_native(TestTree& tree, NativeWindowAnswers answers);

// A left click at `at` (logical px) as a mouse gives it: the pointer moved there, pressed, released; then what
// the window posted is delivered until nothing is left: the recognised gestures go through the hit test to the
// widget under the point, and the focus a button asks for before it acts arrives. Runs on the test's thread,
// which stands in for the main thread.
void click_at(TestTree& tree, PointF at);
// The middle of `node`'s placed hit rectangle (of its drawn one when it takes no input); none when the node was
// never placed or its rectangle is empty (scrolled out of view).
std::optional<PointF> placed_middle(const UiNode& node, const UiContextData& ctx);
// click_at the node's placed middle; false (nothing sent) when it has none.
bool click_middle(TestTree& tree, const UiNode& node);
// Whether the hit test for a press at the middle of `node`'s placed rectangle finds `node` itself, so that
// nothing inside it (a selectable label, say) takes the press or the focus first; none when it has no placed
// middle. Reads the hit rectangles of the last place pass.
std::optional<bool> press_reaches(const UiNode& node, const UiContextData& ctx);

}  // namespace kgui::testing
