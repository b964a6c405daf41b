#pragma once

// A thumbnail queue over a test's own cache whose tasks end before it does: tests hand `hook()` to the home
// view as its `queue_thumbnail`, and the destructor (or `join`) waits for every task the queue started, so no
// task outlives the cache it writes to. Declare it after the cache cell.
//
//   ThumbnailCacheCell cell{...};
//   testing::JoinedThumbnails thumbnails{cell};
//   hooks.queue_thumbnail = thumbnails.hook();

#include <functional>
#include <mutex>
#include <vector>

#include "games/knockrow/gui/thumbnail.h"

namespace knockrow::testing {

class JoinedThumbnails {
 public:
  explicit JoinedThumbnails(ThumbnailCacheCell& cache) : queue_(cache) {}
  ~JoinedThumbnails() { join(); }
  JoinedThumbnails(const JoinedThumbnails&) = delete;
  JoinedThumbnails& operator=(const JoinedThumbnails&) = delete;

  // Queues on this queue, keeping the task it starts; the queue must outlive the hook's callers.
  std::function<void(gui::ThumbnailRequest)> hook();
  // Waits for the tasks started so far (each answers its requests and flushes the cache).
  void join();

 private:
  gui::ThumbnailQueue queue_;
  std::mutex mutex_;  // guards tasks_
  std::vector<klib::Task<void>> tasks_;
};

}  // namespace knockrow::testing
