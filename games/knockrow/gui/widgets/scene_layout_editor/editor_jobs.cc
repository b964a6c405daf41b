/*
 * Runs queued futures one after another through a single drain task, which enqueue starts only
 * when none is active.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_jobs.h"

#include <optional>
#include <utility>

#include "klib/task/task.h"

namespace knockrow::gui {

EditorJobQueue::EditorJobQueue() : state_(std::make_shared<Shared>()) {}

void EditorJobQueue::enqueue(klib::Future<void> job) {
  bool start = false;
  {
    auto st = state_->lock();
    st->pending.push_back(std::move(job));
    // Only the caller that flips the flag from false to true spawns a drain, so two never run side
    // by side.
    start = !std::exchange(st->draining, true);
  }
  if (start) klib::AppRuntime::spawn(drain(state_));
}

bool EditorJobQueue::idle() const {
  auto st = state_->lock();
  return !st->draining && st->pending.empty();
}

klib::Future<void> EditorJobQueue::drain(std::shared_ptr<Shared> state) {
  for (;;) {
    std::optional<klib::Future<void>> job;
    {
      auto st = state->lock();
      if (st->pending.empty()) {
        // Cleared under the same lock as the empty check: a concurrent enqueue either gets its job
        // seen here or starts a new drain.
        st->draining = false;
        co_return;
      }
      job.emplace(std::move(st->pending.front()));
      st->pending.pop_front();
    }
    // Awaited without the lock, so a running job may itself enqueue; `draining` stays true
    // meanwhile, which keeps idle() false.
    co_await std::move(*job);
  }
}

}  // namespace knockrow::gui
