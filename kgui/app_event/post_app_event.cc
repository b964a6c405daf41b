#include "kgui/app_event/post_app_event.h"

#include "klib/macros/fatal.h"
#include "klib/macros/logger.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/taskpool/max_worker_task_pool.h"

namespace kgui {
namespace {

// The installed sink is read by every post without a lock or a reference count: posters on several threads
// would otherwise fight over one cache line. A sink once installed is therefore kept until the process ends
// (`kept`), so that a poster still inside a replaced sink's `send` never meets a destroyed one. Sinks are
// replaced once per run, and in tests.
struct SinkCell {
  std::atomic<AppEventSink*> current{nullptr};
  // Guards the installed sink (first) and every sink ever installed (second).
  klib::TinyLock<std::pair<std::shared_ptr<AppEventSink>, std::vector<std::shared_ptr<AppEventSink>>>> owned;
};

SinkCell& sink_cell() {
  static auto* cell = new SinkCell();
  return *cell;
}

thread_local bool t_main_thread = false;

}  // namespace

std::shared_ptr<AppEventSink> set_app_event_sink(std::shared_ptr<AppEventSink> sink) {
  SinkCell& cell = sink_cell();
  auto owned = cell.owned.lock();
  if (sink) owned->second.push_back(sink);
  cell.current.store(sink.get(), std::memory_order_release);
  return std::exchange(owned->first, std::move(sink));
}

AppEventSink& app_event_sink() {
  AppEventSink* sink = sink_cell().current.load(std::memory_order_acquire);
  if (!sink) klib::fatal("Cannot get ev proxy when not inited");
  return *sink;
}

bool app_event_sink_installed() { return sink_cell().current.load(std::memory_order_acquire) != nullptr; }

void post_app_event(AppEvent event) {
  if (!app_event_sink().send(std::move(event))) {
    KLOG_ERROR("kgui::app::event_loop", "Unexpected closed event loop");
  }
}

bool is_main_thread() { return t_main_thread; }
void set_main_thread() { t_main_thread = true; }

namespace detail {
void post_main_thread_closure(std::move_only_function<void(kshell::ActiveEventLoop&, AppRef)> f) {
  if (!is_main_thread()) {
    post_app_event(ev::RunOnApp{std::move(f)});
    return;
  }
  // On the main thread the post goes through a worker, so that the body never runs inside the caller.
  klib::spawn_on_task_pool([f = std::move(f)]() mutable { post_app_event(ev::RunOnApp{std::move(f)}); });
}
}  // namespace detail

}  // namespace kgui
