#include "kdb/db_storage/storage_manager/batch_reader.h"

#include <sched.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "klib/task/task.h"

namespace kdb {

namespace {

// What the caller and the job share; the job keeps it alive, as it may start after the caller returned.
struct Turns {
  enum Job : uint32_t { kNotStarted, kRunning, kEnded, kCancelled };

  const uint64_t count;
  // The caller's; the job uses them only while it runs, and the caller waits for it to end.
  const std::function<bool(uint64_t, int)>& read;
  const std::function<bool(uint64_t, int)>& work;
  // Held for each read, so that reads never overlap and come in batch order; guards `next`, `failed`, `stop`.
  std::mutex mu;
  uint64_t next = 0;    // batches read
  bool failed = false;  // the read of batch `next` failed; nothing is read after it
  bool stop = false;    // a work returned false, or the caller is done: nothing more is read
  // The job's state; it changes from kNotStarted once, by the job or the caller.
  std::atomic<uint32_t> job{kNotStarted};

  // Reads the next batch and works on it, until the batches, a failed read or a stop end it.
  void take_turns(int worker) {
    for (;;) {
      uint64_t b;
      {
        std::lock_guard lock(mu);
        if (stop || failed || next == count) return;
        b = next;
        failed = !read(b, worker);
        if (failed) return;
        next = b + 1;
      }
      if (!work(b, worker)) {
        std::lock_guard lock(mu);
        stop = true;
        return;
      }
    }
  }

  void run_job() {
    uint32_t expected = kNotStarted;
    if (!job.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) return;
    take_turns(1);
    job.store(kEnded, std::memory_order_release);
    job.notify_one();
  }

  // Stops the job after the batch it is in and waits for it to end; a job that has not started yet will do
  // nothing when it does.
  void end_job() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    uint32_t state = kNotStarted;
    if (job.compare_exchange_strong(state, kCancelled, std::memory_order_acq_rel)) return;
    while (state == kRunning) {
      job.wait(state, std::memory_order_acquire);
      state = job.load(std::memory_order_acquire);
    }
  }
};

// On the only CPU the process may run on, a second worker would just take turns with the first (measured: the
// load about 15% slower than reading inline).
bool may_use_another_cpu() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

}  // namespace

BatchesRead read_in_batches(uint64_t batches, const std::function<bool(uint64_t, int)>& read,
                            const std::function<bool(uint64_t, int)>& work) {
  auto turns = std::make_shared<Turns>(batches, read, work);
  const bool job = batches > 1 && may_use_another_cpu();
  if (job) klib::this_runtime().spawn_blocking([turns] { turns->run_job(); });
  turns->take_turns(0);
  if (job) turns->end_job();
  std::lock_guard lock(turns->mu);
  return {turns->next, turns->failed};
}

}  // namespace kdb
