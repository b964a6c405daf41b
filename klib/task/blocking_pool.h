#pragma once

// The runtime's threads for blocking work: started on demand up to a maximum, each ending after a while
// without work. Jobs start in submission order.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace klib {

class Runtime;

class BlockingPool {
 public:
  // `job(true)` runs the job; `job(false)` drops it unrun.
  using Job = std::move_only_function<void(bool)>;

  BlockingPool(Runtime* rt, size_t max_threads, std::chrono::milliseconds keep_alive);
  ~BlockingPool();  // shutdown(true)
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the job, waking an idle thread or starting one below the maximum. A failure to start a thread
  // is fatal with "OS can't spawn worker thread: " and the reason. After shutdown the job is dropped unrun.
  void submit(Job job);
  // Refuses further jobs and ends the threads. With `wait`, runs the jobs still queued and waits until
  // every thread ended. Without, drops the queued jobs unrun, waits for the idle threads only and lets
  // busy ones finish their job on their own.
  void shutdown(bool wait);

  size_t max_threads() const { return max_threads_; }
  // Threads alive now.
  size_t threads();

 private:
  void thread_loop();
  void join_retired(std::unique_lock<std::mutex>& lock);

  Runtime* const rt_;
  const size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::deque<Job> jobs_;
  struct Worker {
    std::thread thread;
    bool busy = false;  // running a job
  };
  std::unordered_map<std::thread::id, Worker> threads_;
  std::vector<std::thread> retired_;  // ended on their own; joined by the next submit or shutdown
  size_t idle_ = 0;
  bool stop_ = false;
  bool drain_ = true;  // after stop: run the queued jobs first
};

}  // namespace klib
