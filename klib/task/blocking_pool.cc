#include "klib/task/blocking_pool.h"

#include "klib/task/runtime.h"

namespace klib {

BlockingPool::BlockingPool(Runtime* rt, size_t max_threads, std::chrono::milliseconds keep_alive)
    : rt_(rt), max_threads_(max_threads < 1 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { shutdown(true); }

void BlockingPool::submit(Job job) {
  std::unique_lock lock(mu_);
  join_retired(lock);
  if (stop_) {
    lock.unlock();
    job(false);
    return;
  }
  jobs_.push_back(std::move(job));
  if (jobs_.size() <= idle_) {
    work_cv_.notify_one();
  } else if (threads_.size() < max_threads_) {
    // The new thread takes the lock first thing, so its entry is in place before it looks for it.
    std::thread t = detail::start_thread([this] { thread_loop(); }, "OS can't spawn worker thread: ", true);
    std::thread::id id = t.get_id();
    threads_.emplace(id, Worker{std::move(t)});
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
  // Its entry, looked up afresh each time: other threads' entries come and go meanwhile, and a shutdown
  // takes them all.
  auto mine = [this]() -> Worker* {
    auto it = threads_.find(std::this_thread::get_id());
    return it == threads_.end() ? nullptr : &it->second;
  };
  std::unique_lock lock(mu_);
  for (;;) {
    if (stop_ && (!drain_ || jobs_.empty())) break;
    if (jobs_.empty()) {
      ++idle_;
      bool woken = work_cv_.wait_for(lock, keep_alive_, [this] { return !jobs_.empty() || stop_; });
      --idle_;
      if (!woken) break;  // idle for the whole keep-alive
      continue;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    if (Worker* w = mine()) w->busy = true;
    lock.unlock();
    job(true);
    job = nullptr;  // drop the closure before taking the lock again
    lock.lock();
    if (Worker* w = mine()) w->busy = false;
  }
  if (Worker* w = mine()) {
    retired_.push_back(std::move(w->thread));
    threads_.erase(std::this_thread::get_id());
  }
}

void BlockingPool::shutdown(bool wait) {
  std::unique_lock lock(mu_);
  stop_ = true;
  drain_ = wait;
  work_cv_.notify_all();
  std::deque<Job> dropped;
  if (!wait) dropped.swap(jobs_);
  std::vector<std::thread> all = std::move(retired_);
  retired_.clear();
  for (auto& [id, w] : threads_) {
    if (wait || !w.busy) {
      all.push_back(std::move(w.thread));
    } else {
      w.thread.detach();
    }
  }
  threads_.clear();
  lock.unlock();
  for (auto& job : dropped) job(false);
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
