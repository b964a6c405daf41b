/*
 * Finds the widgets between a view's root and a node by following child indexes, and delivers an
 * event to the widget at the end of that path. The indexes can be out of date, so a path counts
 * only once its last widget has been compared with the target.
 */
#include "kgui/ui/ui_view/view_path.h"

#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {

std::vector<UiWidget*> path_to(UiWidget& root, const UiNode& target, NodeIdentity root_id,
                               std::vector<uint32_t>& indexes) {
  std::vector<UiWidget*> path;
  path_to(root, target, root_id, indexes, path);
  return path;
}

bool path_to(UiWidget& root, const UiNode& target, NodeIdentity root_id, std::vector<uint32_t>& indexes,
             std::vector<UiWidget*>& path) {
  path.clear();
  indexes.clear();
  if (!target.index_path_to(root_id, indexes)) return false;
  path.reserve(indexes.size() + 1);
  path.push_back(&root);
  // The indexes run from the target up towards the root, so they are walked backwards to descend.
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
    UiWidget* next = path.back()->children().path_step(*it);
    if (next == nullptr) break;
    path.push_back(next);
  }
  // Both checks are needed: a short path means a step failed, and a full one may end at a
  // different widget that now sits in that place.
  if (path.size() == indexes.size() + 1 && path.back()->ui_node() == target) return true;
  path.clear();
  return false;
}

std::optional<WidgetEventControl> deliver_to_node(UiWidget& root, UiContext& ctx, const UiNode& target,
                                                  NodeIdentity root_id, BoxedWidgetEvent event) {
  std::vector<uint32_t> indexes;
  std::vector<UiWidget*> path = path_to(root, target, root_id, indexes);
  if (path.empty()) return std::nullopt;
  // The count leaves out the last entry, the target, which is not its own ancestor.
  PathAncestors ancestors(path, path.size() - 1);
  return path.back()->on_event(std::move(event), ancestors, ctx);
}

}  // namespace kgui
