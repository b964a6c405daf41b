#include "kgui/app/file_drop.h"

#include <utility>

#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_view/ui_view.h"
#include "kgui/ui/ui_view/view_path.h"

namespace kgui {
namespace {

// The path's components with empty ones and "." after the first dropped; a leading separator is kept as an
// empty first component so that "/a" and "a" differ.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.emplace_back();
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    if (!c.empty() && !(c == "." && !out.empty())) out.push_back(c);
    i = j + 1;
  }
  return out;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) { return a == b || components(a) == components(b); }

void FileDropState::add_path(std::string path) {
  for (const std::string& p : *dropped_paths) {
    if (same_path(p, path)) return;
  }
  auto next = std::make_shared<std::vector<std::string>>();
  next->reserve(dropped_paths->size() + 1);
  *next = *dropped_paths;
  next->push_back(std::move(path));
  dropped_paths = std::move(next);
}

void FileDropState::reset() {
  dropped_paths = std::make_shared<const std::vector<std::string>>();
  file_hover_target = UiNode();
  file_hovering = false;
  tracking.drop();
}

bool file_hover_at(FileDropState& state, UiView* view, float x, float y, uint64_t now) {
  if (view == nullptr) return true;
  auto v = view->lock.lock();
  UiNode found = v->ctx->hit_test(x, y, UiNodeInterest::FILES);
  if (state.file_hover_target && !(state.file_hover_target == found)) {
    // Sent once: over empty space the target is forgotten, so further moves there send nothing.
    UiNode left = std::exchange(state.file_hover_target, UiNode());
    (void)deliver_to_node(*v->root, *v->ctx, left, view->root_id,
                          BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::FileHoverCancel>(), left.id(), now});
  }
  if (!found) return true;
  state.file_hover_target = found;
  return StatusManager::dispatch_at_point(
      *v->root, *v->ctx,
      BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::FileHover>(FileHover{state.dropped_paths, Offset{x, y}}),
                       std::nullopt, now},
      x, y, UiNodeInterest::FILES);
}

}  // namespace kgui
