#pragma once

// FileDropState: one window's state while files are dragged over it from the desktop: the paths so far, the
// widget that last took a hover, and the window's hold on the global cursor tracking.
//
//   state.add_path("/home/a/x.png");                       // duplicates ("/home/a//x.png/") are dropped
//   bool done = file_hover_at(state, view, 120, 40, now);  // logical point in the window
//   state.reset();                                          // after a drop or a cancel
//
// The path list is shared with the widgets that got it in a hover or drop event, so it is replaced, never
// changed in place: a widget's copy stays as it was. Widgets that accept files have own interest FILES and get
// `FileHover`, `FileDrop` (see StatusManager) and `FileHoverCancel`.
//
// On X11 SDL reports drops only, no hover; the hover paths run on synthetic events. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kgui/app/cursor_track.h"
#include "kgui/ui/ui_node/ui_node.h"

namespace kgui {

class UiView;

using PathList = std::shared_ptr<const std::vector<std::string>>;

// Whether two paths name the same file by their text: equal bytes, or equal components one by one, where
// repeated and trailing separators and "." components after the first do not count.
bool same_path(std::string_view a, std::string_view b);

struct FileDropState {
  PathList dropped_paths = std::make_shared<const std::vector<std::string>>();
  UiNode file_hover_target;
  CursorTrackHandle tracking;
  bool file_hovering = false;

  // Adds `path` unless the list already names it; the list is replaced by one with the path at its end.
  void add_path(std::string path);
  // An empty list, no target, not hovering, no cursor tracking.
  void reset();
};

// The hover at (x, y), logical window coordinates: hover-cancelled to the previous target when it is no longer
// under the point (once: the target is then forgotten), then `FileHover` with the path list to the file-accepting
// widget under the point. True when there is no view or no such widget, else whether the delivery reached one.
bool file_hover_at(FileDropState& state, UiView* view, float x, float y, uint64_t now);

}  // namespace kgui
