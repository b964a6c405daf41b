#pragma once

// What event handlers need of the passes after the fact: where a node was last placed (and how many frames
// ago), and the context its ancestors provide.
//
//   const NodePlacement placed = node_placement(node, ctx);
//   if (placed.age && *placed.age <= 1) ...                       // placed in this frame or the previous one
//   const size_t mark = apply_ancestor_contexts(ancestors, ctx.meta, ContextPhase::Event);
//   ... ctx.meta.find<ScrollInherited>() ...
//   ctx.meta.truncate_provided(mark);
//
// Main thread, like the passes.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_widget/ui_widget.h"

namespace kgui {

// Where a node was last placed, read under its lock.
struct NodePlacement {
  UiWidgetRect rect;
  int32_t layer = 0;  // -1: the top layer
  uint32_t row = 0;
  // Frames from its placement to the latest place pass of its layer (of the current frame when the layer is
  // gone); none when it was never placed.
  std::optional<uint16_t> age;
};
NodePlacement node_placement(const UiNode& node, const UiContextData& ctx);

// Applies the context of every ancestor, outermost first, with `phase`, as the passes do on the way down;
// answers the push-log length to truncate back to.
size_t apply_ancestor_contexts(const UiWidgetAncestors& ancestors, UiContextMeta& meta, ContextPhase phase);

}  // namespace kgui
