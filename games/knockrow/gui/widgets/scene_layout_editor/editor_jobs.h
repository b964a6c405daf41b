#pragma once

// EditorJobQueue: the one queue of an editor's world-changing jobs. Jobs run one at a time, in the order they
// were queued, on the async runtime, so that rapid undo presses, an undo while a track is being laid and the
// save's read-back reach the world in the order the player caused them.
//
//   shared->jobs.enqueue(place_item_task(request));     // main thread or any other
//   shared->jobs.enqueue(apply_edit_task(...));         // starts after the placement has finished
//
// Lifetime: a queued job keeps what it captured; the queue's state is shared with the task that drains it,
// so dropping the editor lets queued jobs finish. Locks: the queue's TinyLock guards the pending list and the
// draining flag, held only to push or pop.

#include <deque>
#include <memory>

#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/future.h"

namespace knockrow::gui {

class EditorJobQueue {
 public:
  EditorJobQueue();

  // Runs `job` after every job queued before it has finished.
  void enqueue(klib::Future<void> job);
  // No job queued or running.
  bool idle() const;

 private:
  struct State {
    std::deque<klib::Future<void>> pending;
    bool draining = false;
  };
  using Shared = klib::TinyLock<State>;
  static klib::Future<void> drain(std::shared_ptr<Shared> state);

  std::shared_ptr<Shared> state_;
};

}  // namespace knockrow::gui
