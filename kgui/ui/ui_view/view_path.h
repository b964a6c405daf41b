#pragma once

// The widgets on the path from a view's root to one node, and the ancestor list over such a path: what every
// delivery to a single node (key events, node requests, hover changes) walks. Called with the view locked.
//
//   std::vector<uint32_t> indexes;
//   std::vector<UiWidget*> path = path_to(*v->root, node, view.root_id, indexes);
//   if (!path.empty()) { PathAncestors ancestors(path, path.size() - 1); ... *path.back() ... }

#include <cstdint>
#include <optional>
#include <vector>

#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/widget_event.h"

namespace kgui {

// The widgets from `root` to `target` by the target's child indexes (`indexes` is scratch), a boxed widget as
// the widget in its box; empty when the path no longer leads there.
std::vector<UiWidget*> path_to(UiWidget& root, const UiNode& target, NodeIdentity root_id,
                               std::vector<uint32_t>& indexes);
// The same into `path` (emptied first, its capacity kept: for the walks made at every pointer move); false when
// the path no longer leads there.
bool path_to(UiWidget& root, const UiNode& target, NodeIdentity root_id, std::vector<uint32_t>& indexes,
             std::vector<UiWidget*>& path);

struct PathProj {
  UiWidget& operator()(UiWidget* w) const { return *w; }
};
using PathAncestors = AncestorsOver<std::vector<UiWidget*>, PathProj>;

// Hands `event` to the widget that owns `target` (its `on_event` alone, with the path as its ancestors); nothing
// when the path no longer leads there.
std::optional<WidgetEventControl> deliver_to_node(UiWidget& root, UiContext& ctx, const UiNode& target,
                                                  NodeIdentity root_id, BoxedWidgetEvent event);

}  // namespace kgui
