#include "kgui/app/post_app_event.h"

#include "klib/macros/fatal.h"
#include "klib/macros/logger.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/taskpool/max_worker_task_pool.h"

namespace kgui {
namespace {

// The installed sink. The lock is held only to copy or swap the pointer.
klib::TinyLock<std::shared_ptr<AppEventSink>>& sink_cell() {
  static auto* cell = new klib::TinyLock<std::shared_ptr<AppEventSink>>();
  return *cell;
}

thread_local bool t_main_thread = false;

}  // namespace

std::shared_ptr<AppEventSink> set_app_event_sink(std::shared_ptr<AppEventSink> sink) {
  auto cell = sink_cell().lock();
  std::swap(*cell, sink);
  return sink;
}

std::shared_ptr<AppEventSink> app_event_sink() {
  std::shared_ptr<AppEventSink> sink = *sink_cell().lock();
  if (!sink) klib::fatal("Cannot get ev proxy when not inited");
  return sink;
}

void post_app_event(AppEvent event) {
  if (!app_event_sink()->send(std::move(event))) {
    KLOG_ERROR("kgui::app::event_loop", "Unexpected closed event loop");
  }
}

bool is_main_thread() { return t_main_thread; }
void set_main_thread() { t_main_thread = true; }

namespace detail {
void post_main_thread_closure(std::move_only_function<void(kshell::ActiveEventLoop&, AppShared&)> f) {
  if (!is_main_thread()) {
    post_app_event(ev::RunOnApp{std::move(f)});
    return;
  }
  // On the main thread the post goes through a worker, so that the body never runs inside the caller.
  klib::spawn_on_task_pool([f = std::move(f)]() mutable { post_app_event(ev::RunOnApp{std::move(f)}); });
}
}  // namespace detail

}  // namespace kgui
