#pragma once

// PrioTaskQue: runs jobs of one kind on the async runtime, at most `limit` at a time, the one with the
// highest priority first (among equals the oldest).
//
//   klib::PrioTaskHandle h = klib::PrioTaskQue::global().submit(100, decode_image(src));
//   h.set_priority(10);        // while it waits, this changes its place in the queue
//   h = {};                    // the last handle gone: cancelled
//
// A cancelled job that has not started never runs: its future is dropped without being polled. A job whose
// future already runs is not interrupted and finishes. A job taken off the queue whose first poll finds a
// better job waiting goes back to the queue and hands its slot over.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/future.h"

namespace klib {

namespace detail {
struct PrioQueShared;

// The state of one job, shared by its handles and its queue entry.
struct PrioTaskState {
  std::weak_ptr<PrioQueShared> que;
  uint64_t id;
  int32_t priority;
  bool cancelled = false;
};
using PrioTaskSt = TinyLock<PrioTaskState>;

// What the handles of one job share; its destruction (the last handle gone) cancels the job.
struct PrioTaskHandleInner {
  explicit PrioTaskHandleInner(std::shared_ptr<PrioTaskSt> s) : st(std::move(s)) {}
  PrioTaskHandleInner(const PrioTaskHandleInner&) = delete;
  PrioTaskHandleInner& operator=(const PrioTaskHandleInner&) = delete;
  ~PrioTaskHandleInner();
  std::shared_ptr<PrioTaskSt> st;
};
}  // namespace detail

// The owner's hold on a queued job. Copies share it; dropping the last one cancels the job.
class PrioTaskHandle {
 public:
  PrioTaskHandle() = default;  // holds nothing

  // Moves a waiting job to its place for priority `p`. A started job keeps running.
  void set_priority(int32_t p);
  explicit operator bool() const { return static_cast<bool>(inner_); }

 private:
  friend class PrioTaskQue;
  explicit PrioTaskHandle(std::shared_ptr<detail::PrioTaskHandleInner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<detail::PrioTaskHandleInner> inner_;
};

class PrioTaskQue {
 public:
  // Starts a job's runner task; the default spawns it on the global async runtime and detaches it.
  using Spawner = std::function<void(Future<void>)>;

  explicit PrioTaskQue(size_t limit, Spawner spawn = {});

  // Queues `job` (any future; its output is dropped) under `priority`.
  PrioTaskHandle submit(int32_t priority, Future<void> job);
  template <Pollable F>
  PrioTaskHandle submit(int32_t priority, F job) {
    return submit(priority, [](F f) -> Future<void> { co_await std::move(f); }(std::move(job)));
  }

  size_t limit() const;
  // Jobs waiting and slots in use now, for tests and debugging.
  size_t waiting_count() const;
  size_t running_count() const;

  // The process-wide queue, with one slot per online processor, created on first use.
  static PrioTaskQue& global();

 private:
  std::shared_ptr<detail::PrioQueShared> shared_;
};

}  // namespace klib
