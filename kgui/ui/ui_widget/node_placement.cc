/*
 * Dates a node's stored placement against the stamp of its layer, and replays ancestor contexts
 * for code that runs outside the passes.
 */
#include "kgui/ui/ui_widget/node_placement.h"

namespace kgui {

NodePlacement node_placement(const UiNode& node, const UiContextData& ctx) {
  UiNodeCell& cell = node.cell();
  CellLock lock(cell);
  NodePlacement p{cell.rect, cell.layer, cell.row, std::nullopt};
  if (!cell.placed_stamp) return p;
  uint16_t now = ctx.meta.place_counter;
  if (cell.layer == -1) {
    now = ctx.top_layer.place_stamp;
  } else if (cell.layer >= 0 && static_cast<size_t>(cell.layer) < ctx.layers.size()) {
    now = ctx.layers[static_cast<size_t>(cell.layer)].place_stamp;
  }
  // Casting back to 16 bits keeps the age right when the counter wraps: now 2 and stamp 65534 give
  // 4.
  p.age = static_cast<uint16_t>(now - *cell.placed_stamp);
  return p;
}

size_t apply_ancestor_contexts(const UiWidgetAncestors& ancestors, UiContextMeta& meta, ContextPhase phase) {
  const size_t mark = meta.push_log_len();
  // Counts down because the outermost ancestor has the highest index.
  for (size_t i = ancestors.len(); i-- > 0;) ancestors.get(i)->apply_context(meta, phase);
  return mark;
}

}  // namespace kgui
