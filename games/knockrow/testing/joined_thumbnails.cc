/*
 * Collects the tasks that a thumbnail queue starts, so that join can wait for them.
 */
#include "games/knockrow/testing/joined_thumbnails.h"

#include "klib/task/task.h"

namespace knockrow::testing {

std::function<void(gui::ThumbnailRequest)> JoinedThumbnails::hook() {
  return [this](gui::ThumbnailRequest request) {
    if (auto task = queue_.queue(std::move(request))) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(*task));
    }
  };
}

void JoinedThumbnails::join() {
  std::vector<klib::Task<void>> tasks;
  {
    // The lock is released before the wait, so hook calls made meanwhile don't block on it.
    std::lock_guard lock(mutex_);
    tasks = std::move(tasks_);
  }
  for (auto& t : tasks) klib::AppRuntime::block_on(std::move(t));
}

}  // namespace knockrow::testing
