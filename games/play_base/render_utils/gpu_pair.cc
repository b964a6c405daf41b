/*
 * Hands device polls to one background thread and wakes the tasks that wait for them. spawn_poll
 * puts a copy of the pair into a process-wide queue; the thread takes the requests one by one,
 * polls until the device is idle, and notifies through the pair's record. A lost device instead
 * leaves its error in the record and closes the notifier. Copies of a pair and its listeners share
 * that record, so a queued request keeps it alive.
 */
#include "games/play_base/render_utils/gpu_pair.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "klib/macros/logger.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/runtime.h"

namespace play_base {

namespace {
constexpr const char* kLogTarget = "play_base::render_utils::types";
}  // namespace

struct GpuPair::Record {
  kgpu::Device device;
  kgpu::Queue queue;
  DevicePoll poll;
  klib::CycleNotifier poll_done;
  klib::TinyLock<std::optional<kgpu::Error>> lost;
};

// The request queue and the thread that serves it, created together on first use and kept for the life
// of the process (the thread is detached and never ends).
struct PollThread {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<GpuPair> requests;

  static PollThread& get() {
    // The initialiser of a local static runs once even when several threads arrive together. The
    // object is never deleted, because the detached thread uses it until the process ends.
    static PollThread* channel = [] {
      auto* c = new PollThread;
      klib::detail::start_thread([c] { c->run(); }, "failed to spawn thread", false).detach();
      return c;
    }();
    return *channel;
  }

  void send(GpuPair pair) {
    {
      std::lock_guard lock(mu);
      requests.push_back(std::move(pair));
    }
    cv.notify_one();
  }

  [[noreturn]] void run() {
    for (;;) {
      std::optional<GpuPair> pair;
      {
        std::unique_lock lock(mu);
        // The predicate covers spurious wake-ups as well as requests that were queued before the
        // thread began to wait.
        cv.wait(lock, [&] { return !requests.empty(); });
        pair.emplace(std::move(requests.front()));
        requests.pop_front();
      }
      // Runs after mu is released, so senders are not held up while a device is polled or a retry
      // pauses.
      pair->serve();
    }
  }
};

kgpu::Result<void> poll_until_idle(const DevicePoll& poll,
                                   const std::function<void(std::chrono::milliseconds)>& pause) {
  std::chrono::milliseconds next_pause = kPollRetryFirst;
  for (;;) {
    kgpu::Result<bool> r = poll();
    if (r) {
      if (*r) return {};
      // Work still in flight is a successful poll, so it ends a run of failures: failure, busy,
      // failure pauses 1 ms both times.
      next_pause = kPollRetryFirst;
      continue;
    }
    KLOG_ERROR(kLogTarget, "GpuPair::spawn_poll failed: {}", r.error().message);
    if (r.error().kind == kgpu::ErrorKind::DeviceLost) return std::unexpected(std::move(r.error()));
    pause(next_pause);
    // Doubles up to the cap: after 512 ms comes min(1024, 1000) = 1000 ms.
    next_pause = std::min(next_pause * 2, kPollRetryMax);
  }
}

GpuPair::GpuPair(kgpu::Device device, kgpu::Queue queue) : GpuPair(device, std::move(queue), {}) {}

GpuPair::GpuPair(kgpu::Device device, kgpu::Queue queue, DevicePoll poll) : rec_(std::make_shared<Record>()) {
  // An empty function, as the two-argument constructor passes, selects the device's blocking poll.
  // The lambda copies `device`, so this must come before the move below.
  if (!poll) poll = [device] { return device.poll(kgpu::PollMode::Wait); };
  rec_->device = std::move(device);
  rec_->queue = std::move(queue);
  rec_->poll = std::move(poll);
}

const kgpu::Device& GpuPair::device() const { return rec_->device; }
const kgpu::Queue& GpuPair::queue() const { return rec_->queue; }

GpuPair::Listener GpuPair::listen() const { return Listener(rec_, rec_->poll_done.listen()); }

void GpuPair::spawn_poll() const { PollThread::get().send(*this); }

uint64_t GpuPair::notifications() const { return rec_->poll_done.cycle(); }

std::optional<kgpu::Error> GpuPair::lost() const { return *rec_->lost.lock(); }

void GpuPair::serve() const {
  if (rec_->poll_done.is_closed()) return;  // lost before: nothing to poll, nobody left to wake
  kgpu::Result<void> r =
      poll_until_idle(rec_->poll, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
  if (r) {
    rec_->poll_done.notify();
    return;
  }
  *rec_->lost.lock() = std::move(r.error());
  // The error must be stored before the close: a listener woken by it reads `lost` with value(),
  // which throws on an empty optional.
  rec_->poll_done.close();
}

klib::Future<kgpu::Result<void>> GpuPair::Listener::wait() {
  // Without a listener the device was lost before listen(), so the error is read without waiting.
  // A false wait_next means that the notifier was closed.
  if (listener_ && co_await klib::CycleNotifier::wait_next(*listener_)) co_return kgpu::Result<void>{};
  kgpu::Error error = rec_->lost.lock()->value();
  co_return std::unexpected(std::move(error));
}

}  // namespace play_base
