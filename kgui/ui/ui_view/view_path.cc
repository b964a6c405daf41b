#include "kgui/ui/ui_view/view_path.h"

#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {

std::vector<UiWidget*> path_to(UiWidget& root, const UiNode& target, NodeIdentity root_id,
                               std::vector<uint32_t>& indexes) {
  std::vector<UiWidget*> path;
  indexes.clear();
  if (!target.index_path_to(root_id, indexes)) return path;
  path.reserve(128);
  path.push_back(&root);
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
    UiWidgetList& kids = path.back()->children();
    if (*it >= kids.len()) return {};
    path.push_back(&kids.get_mut(*it));
  }
  if (!(path.back()->ui_node() == target)) return {};
  return path;
}

}  // namespace kgui
