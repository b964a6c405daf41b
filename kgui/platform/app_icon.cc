/*
 * Keeps the latest icon in a process-wide cell and applies it to the open windows on the main
 * thread.
 */
#include "kgui/platform/app_icon.h"

#include "kgui/app_event/post_app_event.h"
#include "kgui/app_event/run_on_main.h"
#include "klib/sync/locks/tiny_lock.h"

namespace kgui {
namespace {

klib::TinyLock<std::shared_ptr<const AppIcon>>& icon_cell() {
  static auto* cell = new klib::TinyLock<std::shared_ptr<const AppIcon>>();
  return *cell;
}

void apply_icon(AppShared& app, const AppIcon& icon) {
  // The windows are collected under the locks and updated afterwards, so `set_icon` runs with
  // neither lock held by this function.
  std::vector<std::shared_ptr<kshell::Window>> natives;
  {
    auto s = app.state.lock();
    for (auto& [id, w] : s->windows) {
      if (auto n = w->lock.lock()->native_window) natives.push_back(std::move(n));
    }
  }
  for (auto& n : natives) n->set_icon(icon.image());
}

}  // namespace

void set_app_icon(const std::shared_ptr<AppShared>& app, AppIcon icon) {
  // The icon is stored before it is applied, so a window made meanwhile can already read it.
  auto shared = std::make_shared<const AppIcon>(std::move(icon));
  *icon_cell().lock() = shared;
  (void)run_on_main_and_wait([app, shared] { apply_icon(*app, *shared); });
}

std::shared_ptr<const AppIcon> current_app_icon() { return *icon_cell().lock(); }

}  // namespace kgui
