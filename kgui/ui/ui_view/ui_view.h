#pragma once

// UiView: the per-window view record: the root widget, the window's context, the focused node and the time
// of the last animation tick delivered.
//
// This is what the widget core's event arms need; the view root's layers, the deferred events and the frame
// state join it with the frame pipeline.
//
// Lock order: `AppShared`, the `WindowState`, this view's lock, then a context or node cell. Widgets are
// called with the view's lock held, so they must not take it again.

#include <cstdint>
#include <memory>

#include "kgui/app/owned_lock.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_widget/ui_widget.h"

namespace kgui {

class UiView {
 public:
  struct Data {
    std::unique_ptr<UiWidget> root;
    std::unique_ptr<UiContext> ctx;
    // The node that holds keyboard focus, if any.
    UiNode focused;
    uint64_t last_animation_tick = 0;
  };

  UiView(std::unique_ptr<UiWidget> root, std::unique_ptr<UiContext> ctx);

  // The root widget's node, which never changes; its words may be read without the view's lock.
  const UiNode root_node;
  const NodeIdentity root_id;
  OwnedTinyLock<Data> lock;
};

}  // namespace kgui
