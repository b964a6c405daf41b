#include "kdb/db_storage/storage_manager/batch_reader.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "klib/task/task.h"

namespace kdb {

// What the caller and the job share; the job keeps it alive, as it may start after the reader is gone.
struct BatchReader::Shared {
  enum Job : uint32_t { kNotStarted, kRunning, kEnded, kCancelled };

  const FileStorage& file;
  const uint64_t pos;
  const std::span<uint8_t> out;
  const uint64_t batch;
  const uint64_t count;
  // Held for each read, so that reads never overlap and come in batch order; guards `next`, `error`, `stop`.
  std::mutex mu;
  uint64_t next = 0;      // batches read
  std::atomic<uint64_t> ready{0};  // `next` as of the last read, for a caller that need not take `mu`
  std::error_code error;  // the failed read of batch `next`; nothing is read after it
  bool stop = false;      // the reader is going: the job reads no more
  // The job's state; it changes from kNotStarted once, by the job or the reader's end.
  std::atomic<uint32_t> job{kNotStarted};

  std::span<uint8_t> bytes(uint64_t b) const {
    uint64_t at = b * batch;
    return out.subspan(at, std::min(batch, out.size() - at));
  }
  // Reads batch `next`; `mu` is held.
  void read_next() {
    error = file.read_bulk(pos + next * batch, bytes(next));
    if (!error) ready.store(++next, std::memory_order_release);
  }

  void run_job() {
    uint32_t expected = kNotStarted;
    if (!job.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) return;
    for (;;) {
      std::lock_guard lock(mu);
      if (stop || error || next == count) break;
      read_next();
    }
    job.store(kEnded, std::memory_order_release);
    job.notify_one();
  }
};

namespace {

// On the only CPU the process may run on, a reader would just take turns with the checks (measured: the load
// about 15% slower than reading inline).
bool may_use_another_cpu() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

}  // namespace

BatchReader::BatchReader(const FileStorage& file, uint64_t pos, std::span<uint8_t> out, uint64_t batch)
    : shared_(std::make_shared<Shared>(file, pos, out, batch, (out.size() + batch - 1) / batch)) {
  if (shared_->count > 1 && may_use_another_cpu()) klib::this_runtime().spawn_blocking([shared = shared_] { shared->run_job(); });
}

BatchReader::~BatchReader() {
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mu);
    s.stop = true;
  }
  uint32_t state = Shared::kNotStarted;
  if (s.job.compare_exchange_strong(state, Shared::kCancelled, std::memory_order_acq_rel)) return;
  while (state == Shared::kRunning) {
    s.job.wait(state, std::memory_order_acquire);
    state = s.job.load(std::memory_order_acquire);
  }
}

uint64_t BatchReader::batches() const { return shared_->count; }

std::error_code BatchReader::wait(uint64_t b) {
  Shared& s = *shared_;
  if (s.ready.load(std::memory_order_acquire) > b) return {};
  std::lock_guard lock(s.mu);
  if (s.next == b && !s.error) s.read_next();
  return s.next > b ? std::error_code() : s.error;
}

}  // namespace kdb
