#include "kgui/app_event/deferred_entry.h"

#include "kgui/app_event/post_app_event.h"
#include "klib/taskpool/max_worker_task_pool.h"

namespace kgui {

void submit_deferred_closure(std::move_only_function<void()> closure) { klib::spawn_on_task_pool(std::move(closure)); }

void run_deferred_entries(std::vector<DeferredEntry>& entries) {
  // By index, each entry moved out before it runs: a run-now closure may append to the list.
  for (size_t i = 0; i < entries.size(); ++i) {
    DeferredEntry entry = std::move(entries[i]);
    if (auto* closure = std::get_if<DeferredClosure>(&entry)) {
      if (closure->run_now) {
        closure->run();
      } else {
        submit_deferred_closure(std::move(closure->run));
      }
    } else {
      post_app_event(std::move(std::get<AppEvent>(entry)));
    }
  }
  entries.clear();
}

}  // namespace kgui
