/*
 * Counts work in progress and gives locked access to the application's shared state. The last
 * ticket to be dropped wakes the threads waiting on the count. Lookups copy a shared pointer out
 * under the lock, so the window or App stays alive for the caller after the lock is released.
 */
#include "kgui/app/app_shared.h"

#include "klib/macros/fatal.h"

namespace kgui {

void AppEventsFake::init(const std::shared_ptr<AppShared>&, bool) {
  klib::fatal("internal error: entered unreachable code");
}

AppShared::AppShared(std::string language, std::shared_ptr<kgpu::Instance> gpu_instance, std::shared_ptr<App> app)
    : language(std::move(language)), gpu_instance(std::move(gpu_instance)) {
  state.lock()->app = std::move(app);
}

PendingWork::Ticket& PendingWork::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // Finishes the part held so far; otherwise its count would never fall and waiters would run
    // into their limit.
    reset();
    work_ = std::move(other.work_);
  }
  return *this;
}

void PendingWork::Ticket::reset() {
  // Emptying the member first makes a second call do nothing. The local reference keeps the
  // condition variable alive until the notification is done.
  std::shared_ptr<PendingWork> work = std::move(work_);
  if (!work) return;
  {
    std::lock_guard lock(work->mutex_);
    if (--work->unfinished_ > 0) return;
  }
  work->finished_.notify_all();
}

PendingWork::Ticket PendingWork::begin() {
  std::lock_guard lock(mutex_);
  ++unfinished_;
  return Ticket(shared_from_this());
}

bool PendingWork::wait_finished(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mutex_);
  // The count is tested before sleeping, so with nothing unfinished this returns true at once.
  return finished_.wait_for(lock, limit, [this] { return unfinished_ == 0; });
}

std::shared_ptr<WindowState> AppShared::window_by_id(WindowId id) {
  auto s = state.lock();
  auto it = s->windows.find(id);
  return it == s->windows.end() ? nullptr : it->second;
}

std::shared_ptr<WindowState> AppShared::window_by_root(NodeIdentity root) {
  if (root == 0) return nullptr;
  auto s = state.lock();
  for (auto& [id, w] : s->windows) {
    if (w->lock.lock()->root == root) return w;
  }
  return nullptr;
}

size_t AppShared::window_count() { return state.lock()->windows.size(); }

std::shared_ptr<App> AppShared::app_hooks() { return state.lock()->app; }

std::vector<std::string> language_fallbacks(const std::string& language) {
  if (language == "en-US") return {"en-US"};
  return {language, "en-US"};
}

void set_languages(AppShared& app) {
  auto list = language_fallbacks(app.language);
  // Declared outside the locked block so that the old strings are freed after the lock is
  // released.
  std::vector<std::string> old;
  {
    auto s = app.state.lock();
    old = std::exchange(s->languages, std::move(list));
  }
  request_lookup_rebuild(app);
}

void register_translations(AppShared& app, std::span<const uint8_t> table) {
  if (table.empty()) return;  // a program without texts of its own
  // Only the span is stored, so the table's bytes must outlive its use by later rebuilds. The lock
  // ends with this statement, before the rebuild.
  app.state.lock()->text_tables.push_back(table);
  request_lookup_rebuild(app);
}

}  // namespace kgui
