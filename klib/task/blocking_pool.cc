#include "klib/task/blocking_pool.h"

#include "klib/task/runtime.h"

namespace klib {

BlockingPool::BlockingPool(Runtime* rt, size_t max_threads, std::chrono::milliseconds keep_alive)
    : rt_(rt), max_threads_(max_threads < 1 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { shutdown(true); }

void BlockingPool::submit(Job job) {
  std::unique_lock lock(mu_);
  if (stop_) {
    lock.unlock();
    job(false);
    return;
  }
  join_retired(lock);
  jobs_.push_back(std::move(job));
  if (jobs_.size() <= idle_) {
    work_cv_.notify_one();
  } else if (threads_.size() < max_threads_) {
    // The new thread takes the lock first thing, so its entry is in place before it looks for it.
    std::thread t = detail::start_thread([this] { thread_loop(); }, "OS can't spawn worker thread: ", true);
    threads_.emplace(t.get_id(), std::move(t));
  }
}

void BlockingPool::join_retired(std::unique_lock<std::mutex>& lock) {
  if (retired_.empty()) return;
  std::vector<std::thread> retired = std::move(retired_);
  retired_.clear();
  lock.unlock();
  for (auto& t : retired) t.join();
  lock.lock();
}

void BlockingPool::thread_loop() {
  detail::set_current_runtime(rt_);
  std::unique_lock lock(mu_);
  for (;;) {
    if (jobs_.empty()) {
      if (stop_) break;
      ++idle_;
      bool woken = work_cv_.wait_for(lock, keep_alive_, [this] { return !jobs_.empty() || stop_; });
      --idle_;
      if (!woken) break;  // idle for the whole keep-alive
      continue;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job(true);
    job = nullptr;  // drop the closure before taking the lock again
    lock.lock();
  }
  auto self = threads_.find(std::this_thread::get_id());
  if (self != threads_.end()) {
    retired_.push_back(std::move(self->second));
    threads_.erase(self);
  }
}

void BlockingPool::shutdown(bool wait) {
  std::unique_lock lock(mu_);
  stop_ = true;
  work_cv_.notify_all();
  if (!wait) return;
  std::vector<std::thread> all = std::move(retired_);
  retired_.clear();
  for (auto& [id, t] : threads_) all.push_back(std::move(t));
  threads_.clear();
  lock.unlock();
  for (auto& t : all) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

size_t BlockingPool::threads() {
  std::lock_guard lock(mu_);
  return threads_.size();
}

}  // namespace klib
