#pragma once

// Shell window events into a TestTree's window, through the same handling the event loop runs for a native
// window (kgui/app/window_event_dispatch.h).
//
//   kgui::testing::TestTree tree;
//   kgui::testing::inject(tree, kshell::wev::CursorMoved{10, 10});
//   kgui::testing::set_native(tree, {.key_window = false});   // the next focus event reads a focus loss
//
// The tree's window has no native window: it answers the handling's questions from a stand-in, focused,
// visible, not maximized and at the tree's scale until the test sets another.

#include "kgui/app/window_input.h"
#include "kgui/testing/test_tree.h"
#include "kshell/event_loop/window_event.h"

namespace kgui::testing {

void inject(TestTree& tree, kshell::WindowEvent event);
void set_native(TestTree& tree, NativeWindowAnswers answers);

}  // namespace kgui::testing
