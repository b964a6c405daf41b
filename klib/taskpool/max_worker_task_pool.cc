#include "klib/taskpool/max_worker_task_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "klib/macros/logger.h"
#include "klib/task/runtime.h"
#include "klib/taskpool/processor_counts.h"
#include "klib/taskpool/runtime_config.h"

namespace klib {

namespace {

class SystemParker final : public PoolClock::Parker {
 public:
  void park(std::optional<PoolClock::Instant> deadline) override {
    std::unique_lock lock(mu_);
    if (deadline) {
      cv_.wait_until(lock, *deadline, [&] { return unparked_; });
    } else {
      cv_.wait(lock, [&] { return unparked_; });
    }
    unparked_ = false;
  }
  void unpark() override {
    {
      std::lock_guard lock(mu_);
      unparked_ = true;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool unparked_ = false;
};

class SystemClock final : public PoolClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  std::shared_ptr<Parker> new_parker() override { return std::make_shared<SystemParker>(); }
};

}  // namespace

std::shared_ptr<PoolClock> PoolClock::system() {
  // Never destroyed: runtime workers can still use it while the process exits.
  static const auto& clock = *new std::shared_ptr<PoolClock>(std::make_shared<SystemClock>());
  return clock;
}

struct MaxWorkerTaskPool::Shared : std::enable_shared_from_this<Shared> {
  using Parker = PoolClock::Parker;
  struct Worker {
    std::shared_ptr<Parker> parker;  // also the worker's identity
    bool primary;
    bool exit = false;  // the worker must end
    bool idle = false;  // a non-primary worker waits for work
  };

  Shared(size_t max, std::shared_ptr<PoolClock> c) : clock(std::move(c)), max_workers(max) {}

  // With `mu` held.
  void start_worker(bool primary) {
    auto parker = clock->new_parker();
    workers.push_back(Worker{parker, primary});
    detail::start_thread([self = shared_from_this(), parker, primary] { self->work(parker, primary); },
                         "called `Result::unwrap()` on an `Err` value", false)
        .detach();
  }

  // With `mu` held; the last entry takes the place of the removed one.
  void remove_worker(size_t i) {
    if (i + 1 != workers.size()) workers[i] = std::move(workers.back());
    workers.pop_back();
  }

  std::optional<size_t> find_worker(const Parker* me) const {
    for (size_t i = 0; i < workers.size(); ++i) {
      if (workers[i].parker.get() == me) return i;
    }
    return std::nullopt;
  }

  static void run_job(Job& job) {
    try {
      job();
    } catch (...) {
      KLOG_ERROR("klib::taskpool::max_worker_task_pool", "a pool job ended with an exception");
    }
  }

  void work(const std::shared_ptr<Parker>& me, bool primary) {
    // The primary's private idle clock: when it found itself the only worker.
    bool alone = false;
    PoolClock::Instant alone_since{};
    std::unique_lock lock(mu);
    for (;;) {
      std::optional<size_t> i = find_worker(me.get());
      if (!i) return;
      if (workers[*i].exit) {
        remove_worker(*i);
        return;
      }
      if (!jobs.empty()) {
        Job job = std::move(jobs.front());
        jobs.pop_front();
        workers[*i].exit = false;
        workers[*i].idle = false;
        idle_since.reset();
        lock.unlock();
        run_job(job);
        job = nullptr;
        lock.lock();
        continue;
      }

      std::optional<PoolClock::Instant> deadline;
      std::vector<std::shared_ptr<Parker>> to_wake;
      if (primary) {
        PoolClock::Instant now = clock->now();
        if (idle_since && now - *idle_since >= kIdleTime) {
          // No work for a while: the idle workers end.
          idle_since.reset();
          for (Worker& w : workers) {
            if (!w.idle) continue;
            w.exit = true;
            to_wake.push_back(w.parker);
          }
        }
        if (workers.size() == 1) {
          if (!alone) alone_since = now;
          alone = true;
          if (now - alone_since >= kIdleTime) {
            remove_worker(*i);
            return;
          }
        } else {
          alone = false;
        }
        deadline = now + kIdleTime;
      } else {
        workers[*i].idle = true;
        if (!idle_since) idle_since = clock->now();
      }
      lock.unlock();
      for (auto& p : to_wake) p->unpark();
      me->park(deadline);
      lock.lock();
    }
  }

  const std::shared_ptr<PoolClock> clock;
  mutable std::mutex mu;
  // Guarded by `mu`.
  std::deque<Job> jobs;
  std::vector<Worker> workers;  // the primary, while it lives, is the first
  std::optional<PoolClock::Instant> idle_since;
  size_t max_workers;
};

MaxWorkerTaskPool::MaxWorkerTaskPool(size_t max_workers, std::shared_ptr<PoolClock> clock)
    : shared_(std::make_shared<Shared>(max_workers, std::move(clock))) {}

void MaxWorkerTaskPool::submit(Job job) {
  std::shared_ptr<PoolClock::Parker> wake;
  {
    std::lock_guard lock(shared_->mu);
    auto& workers = shared_->workers;
    shared_->jobs.push_back(std::move(job));
    shared_->idle_since.reset();
    if (workers.empty()) shared_->start_worker(true);
    // A worker told to end is about to go, and one already chosen for a job must not be chosen again.
    auto idle = std::find_if(workers.begin(), workers.end(), [](const Shared::Worker& w) { return w.idle && !w.exit; });
    if (idle != workers.end()) {
      idle->idle = false;
      wake = idle->parker;
    } else if (workers.size() < shared_->max_workers) {
      shared_->start_worker(false);
    } else {
      // No thread can be added: the primary, which may be waiting out its 500 ms, looks at the queue now.
      wake = workers.front().parker;
    }
  }
  if (wake) wake->unpark();
}

void MaxWorkerTaskPool::set_max_workers(size_t max_workers) {
  std::lock_guard lock(shared_->mu);
  shared_->max_workers = max_workers;
}

size_t MaxWorkerTaskPool::max_workers() const {
  std::lock_guard lock(shared_->mu);
  return shared_->max_workers;
}

size_t MaxWorkerTaskPool::worker_count() const {
  std::lock_guard lock(shared_->mu);
  return shared_->workers.size();
}

size_t MaxWorkerTaskPool::initial_max_workers(size_t configured, size_t online) {
  size_t processors = online < 2 ? 1 : online;
  return std::max<size_t>(std::min(configured, processors), 1);
}

MaxWorkerTaskPool& MaxWorkerTaskPool::global() {
  // Never destroyed: detached workers may still be using it at exit.
  static MaxWorkerTaskPool* pool =
      new MaxWorkerTaskPool(initial_max_workers(klib_runtime_config().pool_max(), system_processor_counts().online));
  return *pool;
}

void spawn_on_task_pool(MaxWorkerTaskPool::Job job) { MaxWorkerTaskPool::global().submit(std::move(job)); }

}  // namespace klib
