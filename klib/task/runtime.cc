#include "klib/task/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include "klib/task/blocking_pool.h"
#include "klib/task/timer.h"

namespace klib {

namespace {

thread_local Runtime* t_current = nullptr;
thread_local bool t_is_worker = false;

// Polls a task may make of join handles before it must let others run; -1 outside a task.
constexpr int kTaskBudget = 128;
thread_local int t_budget = -1;

enum : uint32_t {
  kScheduled = 1,  // in the run queue
  kRunning = 2,    // being polled
  kNotified = 4,   // woken while being polled
  kDone = 8,
};

}  // namespace

namespace detail {

bool consume_budget() {
  if (t_budget < 0) return true;
  if (t_budget == 0) return false;
  --t_budget;
  return true;
}

void set_current_runtime(Runtime* rt) { t_current = rt; }

std::thread start_thread(std::move_only_function<void()> fn, std::string_view failure, bool with_reason) {
  try {
    return std::thread(std::move(fn));
  } catch (const std::system_error& e) {
    std::string message(failure);
    if (with_reason) message += e.code().message();
    fatal(message);
  }
}

void TaskHeader::wake() {
  uint32_t s = state_.load(std::memory_order_acquire);
  for (;;) {
    if (s & kDone) return;
    if (s & kRunning) {
      if (s & kNotified) return;
      if (state_.compare_exchange_weak(s, s | kNotified, std::memory_order_acq_rel)) return;
      continue;
    }
    if (s & kScheduled) return;
    if (state_.compare_exchange_weak(s, s | kScheduled, std::memory_order_acq_rel)) {
      add_ref();  // the run queue's reference
      rt_->schedule(this);
      return;
    }
  }
}

bool TaskHeader::run() {
  state_.store(kRunning, std::memory_order_release);
  t_budget = kTaskBudget;
  bool done;
  {
    detail::HeldRanksScope ranks(&held_ranks_);
    done = poll_once(Waker::share(this));
  }
  t_budget = -1;
  if (done) {
    state_.store(kDone, std::memory_order_release);
    rt_->finished(this);
    release();
    return false;
  }
  uint32_t expected = kRunning;
  if (state_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
    release();
    return false;
  }
  // Woken while it was polled: it runs again after the tasks already waiting (the caller keeps the run
  // queue's reference and queues it).
  state_.store(kScheduled, std::memory_order_release);
  return true;
}

}  // namespace detail

struct Runtime::Impl {
  explicit Impl(Runtime* rt, const RuntimeOptions& o) : blocking(rt, o.max_blocking_threads, o.blocking_keep_alive) {}

  std::mutex mu;  // guards queue, idle, searching, stop
  std::condition_variable cv;
  std::deque<detail::TaskHeader*> queue;
  std::atomic<size_t> queued{0};  // queue.size(), for searching workers to read without the lock
  size_t idle = 0;                // workers asleep on cv
  size_t searching = 0;           // workers spinning for work before they sleep
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;

  std::mutex live_mu;  // guards the list of live tasks
  detail::TaskHeader* live = nullptr;
  bool closed = false;

  TimerQueue timer;
  BlockingPool blocking;
};

Runtime::Runtime(RuntimeOptions options) : options_(options), impl_(std::make_unique<Impl>(this, options)) {
  if (options_.worker_threads < 1) options_.worker_threads = 1;
  for (size_t i = 0; i < options_.worker_threads; ++i) {
    impl_->workers.push_back(
        detail::start_thread([this] { worker_loop(); }, "called `Result::unwrap()` on an `Err` value", false));
  }
}

Runtime::~Runtime() {
  stop_threads();
  // Tasks left in the queue: drop the queue's references.
  std::deque<detail::TaskHeader*> queued;
  {
    std::lock_guard lock(impl_->mu);
    queued.swap(impl_->queue);
    impl_->queued.store(0, std::memory_order_relaxed);
  }
  for (auto* t : queued) t->release();
  // Cancel every live task. Dropping a future may wake or spawn others; those find the runtime stopped.
  for (;;) {
    detail::TaskHeader* t;
    {
      std::lock_guard lock(impl_->live_mu);
      impl_->closed = true;
      t = impl_->live;
      if (!t) break;
      impl_->live = t->next_;
      if (t->next_) t->next_->prev_ = nullptr;
    }
    t->state_.store(kDone, std::memory_order_release);
    t->cancel();
    t->release();
  }
  impl_->blocking.shutdown(true);
}

void Runtime::stop_threads() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stop.store(true, std::memory_order_relaxed);
  }
  impl_->cv.notify_all();
  for (auto& w : impl_->workers) {
    if (!w.joinable()) continue;
    if (w.get_id() == std::this_thread::get_id()) {
      w.detach();
    } else {
      w.join();
    }
  }
  impl_->timer.stop();
  impl_->blocking.shutdown(false);
}

TimerQueue& Runtime::timer() { return impl_->timer; }

Runtime* Runtime::current() { return t_current; }

bool Runtime::on_worker() { return t_is_worker; }

bool Runtime::adopt(detail::TaskHeader* t) {
  std::lock_guard lock(impl_->live_mu);
  if (impl_->closed) return false;
  t->next_ = impl_->live;
  if (t->next_) t->next_->prev_ = t;
  impl_->live = t;
  return true;
}

void Runtime::finished(detail::TaskHeader* t) {
  {
    std::lock_guard lock(impl_->live_mu);
    if (t->prev_) {
      t->prev_->next_ = t->next_;
    } else {
      impl_->live = t->next_;
    }
    if (t->next_) t->next_->prev_ = t->prev_;
    t->prev_ = t->next_ = nullptr;
  }
  t->release();  // the list's reference
}

void Runtime::schedule(detail::TaskHeader* t) {
  bool notify;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stop.load(std::memory_order_relaxed)) {
      notify = false;
    } else {
      impl_->queue.push_back(t);
      impl_->queued.store(impl_->queue.size(), std::memory_order_release);
      // A searching worker will find it; otherwise wake a sleeping one.
      notify = impl_->idle > 0 && impl_->searching == 0;
      t = nullptr;
    }
  }
  if (t) t->release();  // stopped: nothing runs any more
  if (notify) impl_->cv.notify_one();
}

void Runtime::submit_blocking(std::move_only_function<void(bool)> job) { impl_->blocking.submit(std::move(job)); }

// Waking a sleeping worker costs a system call on both sides, so a worker that runs out of work first
// searches for a while: it spins on the queue length before it goes to sleep. The spin is short: on a busy
// machine a spinning worker takes the time its own runtime's working threads would have had (20 us against
// 50 us made contended locks and list filtering faster and spawn-join no slower; spinning that yields the
// processor made filtering slower).
void Runtime::worker_loop() {
  t_current = this;
  t_is_worker = true;
  constexpr auto kSearch = std::chrono::microseconds(20);
  Impl& im = *impl_;
  std::unique_lock lock(im.mu);
  for (;;) {
    if (im.stop.load(std::memory_order_relaxed)) return;
    if (!im.queue.empty()) {
      detail::TaskHeader* t = im.queue.front();
      im.queue.pop_front();
      im.queued.store(im.queue.size(), std::memory_order_relaxed);
      // More work than this worker can take: bring another one in.
      bool notify = !im.queue.empty() && im.idle > 0 && im.searching == 0;
      lock.unlock();
      if (notify) im.cv.notify_one();
      while (t->run()) {
        // It yielded. With nothing else ready it runs again here, at once; otherwise it queues.
        if (im.queued.load(std::memory_order_acquire) > 0 || im.stop.load(std::memory_order_relaxed)) {
          schedule(t);
          break;
        }
      }
      lock.lock();
      continue;
    }
    ++im.searching;
    lock.unlock();
    auto until = std::chrono::steady_clock::now() + kSearch;
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < 16 && !found; ++i) {
        cpu_pause();
        found = im.queued.load(std::memory_order_acquire) > 0 || im.stop.load(std::memory_order_relaxed);
      }
    }
    lock.lock();
    --im.searching;
    // Checked again under the lock: a task queued while this worker searched did not wake anyone.
    if (found || !im.queue.empty() || im.stop.load(std::memory_order_relaxed)) continue;
    ++im.idle;
    im.cv.wait(lock);
    --im.idle;
  }
}

struct Runtime::BlockOnContext::Parker final : Wakeable {
  void wake() override {
    flag.store(1, std::memory_order_release);
    flag.notify_one();
  }
  void park() {
    while (flag.exchange(0, std::memory_order_acquire) == 0) flag.wait(0, std::memory_order_acquire);
  }
  std::atomic<uint32_t> flag{0};
};

Runtime::BlockOnContext::BlockOnContext(Runtime* rt)
    : parker_(new Parker), waker_(Waker::adopt(parker_)), previous_(t_current) {
  if (t_is_worker) fatal("block_on called on a runtime worker thread");
  t_current = rt;
}

Runtime::BlockOnContext::~BlockOnContext() { t_current = previous_; }

void Runtime::BlockOnContext::park() { parker_->park(); }

}  // namespace klib
