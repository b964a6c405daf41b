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
  // Guards `next`, `first_failed`, `failed_worker` and `stop`; held to take a batch, not for its read.
  std::mutex mu;
  uint64_t next = 0;              // batches taken
  uint64_t first_failed = kNone;  // the first batch, in batch order, whose read failed
  int failed_worker = 0;          // and the worker that read it
  bool stop = false;              // a work returned false, or the caller is done
  // The job's state; it changes from kNotStarted once, by the job or the caller.
  std::atomic<uint32_t> job{kNotStarted};

  static constexpr uint64_t kNone = UINT64_MAX;

  // Takes the next batch, reads it and works on it, until the batches, a failed read or a stop end it.
  void take_turns(int worker) {
    for (;;) {
      uint64_t b;
      {
        std::lock_guard lock(mu);
        if (stop || first_failed != kNone || next == count) return;
        b = next++;
      }
      if (!read(b, worker)) {
        std::lock_guard lock(mu);
        if (b < first_failed) {
          first_failed = b;
          failed_worker = worker;
        }
        return;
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
  // Every batch taken was read by now: those before the first failed one were read whole.
  std::lock_guard lock(turns->mu);
  const bool failed = turns->first_failed != Turns::kNone;
  return {failed ? turns->first_failed : turns->next, failed, turns->failed_worker};
}

}  // namespace kdb
