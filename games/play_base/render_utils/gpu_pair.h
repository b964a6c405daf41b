#pragma once

// A GPU device with its queue, and the one process-wide thread that polls devices so that their
// submitted work completes. kgpu runs completion callbacks (buffer mapping, work-done notifications)
// and frees retired objects only inside Device::poll; the renderer and its tasks never poll themselves.
// They hand the pair to the poll thread instead:
//
//   GpuPair::Listener done = pair.listen();   // first take a listener...
//   pair.spawn_poll();                         // ...then ask for the poll...
//   kgpu::Result<void> r = co_await done.wait();   // ...then wait: ok, or the error that lost the device
//
// The poll thread serves pairs in request order: it polls a pair's device until the queue is empty and
// then wakes every listener taken before that moment. A listener taken later waits for the next
// spawn_poll of the pair. A failing poll is retried with a growing pause (up to one second); a lost
// device is given up: its listeners, present and future, get the error at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kgpu/kgpu.h"
#include "klib/task/future.h"
#include "klib/utils/notifier/cycle_notifier.h"

namespace play_base {

// Waits for all work submitted to a device and answers whether the queue was already empty when the
// call began.
using DevicePoll = std::function<kgpu::Result<bool>()>;

// Pauses of a poll that keeps failing: the first, doubled after every further failure up to the last.
inline constexpr std::chrono::milliseconds kPollRetryFirst{1};
inline constexpr std::chrono::milliseconds kPollRetryMax{1000};

// Polls until a poll reports an empty queue. Failures are logged; a lost device ends the loop with its
// error, any other failure is retried after `pause` (growing while failures follow each other).
kgpu::Result<void> poll_until_idle(const DevicePoll& poll, const std::function<void(std::chrono::milliseconds)>& pause);

class GpuPair {
  struct Record;

 public:
  // Waits for the pair's next poll-done notification.
  class Listener {
   public:
    // Ready with success at the next notification after the listener was taken (or after its last
    // wait), or with the error once the device is lost. The listener must outlive the wait.
    klib::Future<kgpu::Result<void>> wait();

   private:
    friend class GpuPair;
    Listener(std::shared_ptr<Record> rec, std::optional<klib::CycleListener> listener)
        : rec_(std::move(rec)), listener_(std::move(listener)) {}
    std::shared_ptr<Record> rec_;
    std::optional<klib::CycleListener> listener_;  // none: the device was already lost
  };

  GpuPair(kgpu::Device device, kgpu::Queue queue);
  // A pair whose poll thread calls `poll` in place of the device's own blocking poll.
  GpuPair(kgpu::Device device, kgpu::Queue queue, DevicePoll poll);

  const kgpu::Device& device() const;
  const kgpu::Queue& queue() const;

  Listener listen() const;

  // Queues the pair for the poll thread (started by the first call in the process) and returns at once.
  void spawn_poll() const;

  // Notifications so far, the device's loss included.
  uint64_t notifications() const;
  // The error that lost the device, if it was lost.
  std::optional<kgpu::Error> lost() const;

 private:
  friend struct PollThread;
  // Polls the device until idle, then notifies; a lost device closes the notifications for good.
  void serve() const;

  std::shared_ptr<Record> rec_;
};

}  // namespace play_base
