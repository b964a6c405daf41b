#pragma once

// The home list's refreshes over a test's own cache cell, ended before the cell is: tests hand `hook()` to the
// list's store as its `spawn`, and the destructor (or `join`) waits for every refresh started, those started
// while it waits included. A refresh builds tiles, and a tile opens the cache: one still running after the
// test would open a destroyed cell. Declare it after the cache cell, and let the list's load end first (it
// starts the refresh that lists the rows).
//
//   ThumbnailCacheCell cell{...};
//   testing::JoinedRefreshes refreshes;
//   SceneStore store{open, &cell, refreshes.hook()};

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/task.h"

namespace knockrow::testing {

class JoinedRefreshes {
 public:
  JoinedRefreshes() = default;
  ~JoinedRefreshes() { join(); }
  JoinedRefreshes(const JoinedRefreshes&) = delete;
  JoinedRefreshes& operator=(const JoinedRefreshes&) = delete;

  // Spawns on the runtime and keeps the task; the hook may outlive this (its tasks are then detached).
  std::function<void(klib::Future<void>)> hook() const {
    return [tasks = tasks_](klib::Future<void> refresh) {
      klib::Task<void> task = klib::AppRuntime::spawn(std::move(refresh));
      tasks->lock()->push_back(std::move(task));
    };
  }
  void join() {
    for (;;) {
      std::vector<klib::Task<void>> started;
      std::swap(started, *tasks_->lock());
      if (started.empty()) return;
      for (klib::Task<void>& t : started) klib::AppRuntime::block_on(std::move(t));
    }
  }

 private:
  std::shared_ptr<klib::TinyLock<std::vector<klib::Task<void>>>> tasks_ =
      std::make_shared<klib::TinyLock<std::vector<klib::Task<void>>>>();
};

}  // namespace knockrow::testing
