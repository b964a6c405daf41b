#pragma once

// UiView: the per-window view record: the root widget, the window's context, the focused node and the time
// of the last animation tick delivered.
//
// The root widget is a `ViewRoot` (view_root.h) in a window; tests of the widget core may root a view at any
// widget, and then the frame passes run without layers.
//
// Lock order: `AppShared`, the `WindowState`, this view's lock, then a context or node cell. Widgets are
// called with the view's lock held, so they must not take it again.

#include <cstdint>
#include <memory>

#include <vector>

#include "kgui/app_event/deferred_entry.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "klib/sync/locks/tiny_lock.h"

namespace kgui {

class UiView {
 public:
  struct Data {
    std::unique_ptr<UiWidget> root;
    std::unique_ptr<UiContext> ctx;
    // The node that holds keyboard focus, if any.
    UiNode focused;
    uint64_t last_animation_tick = 0;
    // Work queued by the passes for after the current frame cycle.
    std::vector<DeferredEntry> deferred_events;
  };

  UiView(std::unique_ptr<UiWidget> root, std::unique_ptr<UiContext> ctx);

  // The root widget's node, which never changes; its words may be read without the view's lock.
  const UiNode root_node;
  const NodeIdentity root_id;
  klib::TinyLock<Data> lock;
};

class ViewRoot;
// The view's root as a ViewRoot, or null when the view is rooted at another widget.
ViewRoot* view_root_of(UiView::Data& view);

}  // namespace kgui
