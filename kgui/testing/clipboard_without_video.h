#pragma once

// ClipboardWithoutVideo: the set-up of a test that uses the clipboard while SDL's video subsystem is down (the
// test binary never starts it in its own process): the system clipboard taken, a tree whose window resolves the
// toolkit's en-US texts, and toasts recorded instead of shown. Every clipboard operation then fails with the
// "not inited" report, which `saw_not_inited_reports` waits for.
//
//   kgui::testing::ClipboardWithoutVideo cb;
//   kgui::Clipboard::connect({"text", cb.tree.root().node});
//   cb.tree.deliver();                          // resolves the report's text in the window
//   EXPECT_TRUE(cb.saw_not_inited_reports(1));

#include <cstddef>

#include "kgui/testing/recorded_toasts.h"
#include "kgui/testing/test_tree.h"

namespace kgui::testing {

class ClipboardWithoutVideo {
 public:
  ClipboardWithoutVideo();

  TestTree tree;
  RecordedToasts toasts;

  // Waits until `count` toasts were shown and tells whether each is the "Clipboard has not been inited" report.
  bool saw_not_inited_reports(size_t count) const;
};

}  // namespace kgui::testing
