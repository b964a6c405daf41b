#pragma once

// The async runtime: N worker threads that poll tasks, a timer thread, and a pool of threads for blocking
// work.
//
//   Runtime rt({.worker_threads = 4, .max_blocking_threads = 8});
//   Task<int> t = rt.spawn(compute());          // any future, or a callable that returns one
//   int v = rt.block_on(std::move(t));          // from a thread outside the runtime
//
// A task is polled on one worker at a time and may move between workers. A wake while it is being polled
// puts it at the back of the run queue once the poll returns, after the tasks already waiting.
// `Task<T>` is the join handle: awaiting it yields the task's output; dropping it detaches the task, which
// runs on. The process-wide runtime and `AppRuntime` are in task.h.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "klib/macros/fatal.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/poll.h"

namespace klib {

class Runtime;
class TimerQueue;
template <class T>
class Task;

namespace detail {

// The output slot of a task and the waker of whoever joins it.
template <class T>
class JoinCell {
 public:
  // Stores the output (none: the task was cancelled) and wakes the joiner.
  void finish(std::optional<Stored<T>> out) {
    Waker joiner;
    {
      auto s = slot_.lock();
      s->finished = true;
      if (out) s->out.emplace(std::move(*out));
      joiner = std::move(s->joiner);
    }
    std::move(joiner).wake();
  }

  Poll<T> poll_join(const Waker& w) {
    auto s = slot_.lock();
    if (!s->finished) {
      if (!s->joiner.will_wake(w)) s->joiner = w;
      return pending;
    }
    if (s->taken) fatal("JoinHandle polled after completion");
    if (!s->out) fatal("internal error: entered unreachable code");
    s->taken = true;
    if constexpr (std::is_void_v<T>) {
      return Ready{};
    } else {
      return std::move(*s->out);
    }
  }

  bool finished() { return slot_.lock()->finished; }

 private:
  struct Slot {
    bool finished = false;
    bool taken = false;
    std::optional<Stored<T>> out;
    Waker joiner;
  };
  TinyLock<Slot> slot_;
};

// What the executor knows of a task: its scheduling state and its place among the runtime's live tasks.
class TaskHeader : public Wakeable {
 public:
  void wake() final;
  // Polls once on a worker, which owns the run queue's reference. Answers true when the task was woken
  // during the poll and must run again; the worker keeps the reference for that.
  bool run();
  // Drops the future without output, at shutdown.
  virtual void cancel() = 0;

 protected:
  explicit TaskHeader(Runtime* rt) : rt_(rt) {}
  // Polls the future once; on completion stores the output, drops the future and answers true.
  virtual bool poll_once(const Waker& self) = 0;

 private:
  friend class klib::Runtime;
  Runtime* rt_;
  std::atomic<uint32_t> state_{0};
  std::shared_ptr<HeldRanks> held_ranks_;  // the locks it holds, in debug builds (lock_rank.h)
  TaskHeader* prev_ = nullptr;             // the runtime's list of live tasks
  TaskHeader* next_ = nullptr;
};

// A spawned future, with the callable that made it when there is one (kept alive as long as the future).
template <class Keep, class F>
class AsyncTask final : public TaskHeader, public JoinCell<PollOutput<F>> {
 public:
  template <class Make>
  AsyncTask(Runtime* rt, Keep keep, Make&& make) : TaskHeader(rt), keep_(std::move(keep)) {
    fut_.emplace(make(*keep_));
  }
  void cancel() override {
    drop();
    this->finish(std::nullopt);
  }

 private:
  bool poll_once(const Waker& self) override {
    auto p = fut_->poll(self);
    if (p.is_pending()) return false;
    std::optional<Stored<PollOutput<F>>> out;
    if constexpr (std::is_void_v<PollOutput<F>>) {
      out.emplace();
    } else {
      out.emplace(p.take());
    }
    drop();
    this->finish(std::move(out));
    return true;
  }
  void drop() {
    fut_.reset();
    keep_.reset();
  }

  std::optional<Keep> keep_;
  std::optional<F> fut_;
};

// A closure for the blocking pool, joined like a task.
template <class R>
class BlockingTask final : public RefCounted, public JoinCell<R> {};

// The cooperative budget of the task being polled on this thread: false when it is spent.
bool consume_budget();

// Makes `rt` what Runtime::current() answers on this thread.
void set_current_runtime(Runtime* rt);

// Runs `fn` on a new thread; a failure to start one is fatal with `failure` (plus the reason when asked).
std::thread start_thread(std::move_only_function<void()> fn, std::string_view failure, bool with_reason);

}  // namespace detail

template <class T>
class Task {
 public:
  Task() = default;
  Task(Task&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), cell_(std::exchange(other.cell_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      detach();
      owner_ = std::exchange(other.owner_, nullptr);
      cell_ = std::exchange(other.cell_, nullptr);
    }
    return *this;
  }
  ~Task() { detach(); }

  // Ready with the task's output once it finished. Inside a task whose cooperative budget is spent it
  // re-schedules that task and answers pending. A task that ended without output (cancelled by a runtime
  // shutdown) is a broken invariant.
  Poll<T> poll(const Waker& w) {
    if (!detail::consume_budget()) {
      w.wake_by_ref();
      return pending;
    }
    return cell_->poll_join(w);
  }
  bool is_finished() const { return cell_->finished(); }
  // Lets the task run on without a handle; the same as dropping the handle.
  void detach() {
    if (owner_) std::exchange(owner_, nullptr)->release();
    cell_ = nullptr;
  }

 private:
  friend class Runtime;
  Task(const RefCounted* owner, detail::JoinCell<T>* cell) : owner_(owner), cell_(cell) { owner_->add_ref(); }
  const RefCounted* owner_ = nullptr;
  detail::JoinCell<T>* cell_ = nullptr;
};

struct RuntimeOptions {
  size_t worker_threads = 2;
  size_t max_blocking_threads = 4;
  // How long an idle blocking thread waits for work before it ends.
  std::chrono::milliseconds blocking_keep_alive{10'000};
};

class Runtime {
  template <class F>
  struct SpawnTraits;

 public:
  explicit Runtime(RuntimeOptions options);
  // Stops the threads, drops every task still alive (cancelling it) and waits for running blocking jobs.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a future as a task. `f` is a future, or a callable without arguments that returns one; a callable
  // is kept alive for as long as its future, so coroutine lambdas may capture.
  template <class F>
  auto spawn(F&& f) {
    using D = std::decay_t<F>;
    if constexpr (Pollable<D>) {
      auto* t = new detail::AsyncTask<std::monostate, D>(this, std::monostate{},
                                                         [&](std::monostate&) { return D(std::forward<F>(f)); });
      return launch<PollOutput<D>>(t);
    } else {
      static_assert(std::invocable<D&>, "spawn takes a future or a callable that returns one");
      using Fut = std::invoke_result_t<D&>;
      static_assert(Pollable<Fut>, "spawn takes a future or a callable that returns one");
      auto* t = new detail::AsyncTask<D, Fut>(this, std::forward<F>(f), [](D& fn) { return fn(); });
      return launch<PollOutput<Fut>>(t);
    }
  }

  // Runs a closure on the blocking threads; its result is the task's output.
  template <class Fn>
  auto spawn_blocking(Fn&& fn) {
    using R = std::invoke_result_t<std::decay_t<Fn>&>;
    auto* cell = new detail::BlockingTask<R>();
    Task<R> handle(cell, cell);
    submit_blocking([cell, fn = std::forward<Fn>(fn)](bool run) mutable {
      if (!run) {
        cell->finish(std::nullopt);
      } else if constexpr (std::is_void_v<R>) {
        fn();
        cell->finish(std::monostate{});
      } else {
        cell->finish(fn());
      }
      cell->release();
    });
    return handle;
  }

  // Polls `fut` to completion on the calling thread, which sleeps while it is pending. Not for a worker
  // thread of a runtime (fatal there: it would stall every task queued behind it).
  template <Pollable F>
  PollOutput<F> block_on(F&& fut) {
    auto ctx = enter_block_on();
    for (;;) {
      auto p = fut.poll(ctx.waker());
      if (p.is_ready()) return p.take();
      ctx.park();
    }
  }

  const RuntimeOptions& options() const { return options_; }
  TimerQueue& timer();

  // The runtime whose worker or blocking thread this is, or which runs a `block_on` here; else null.
  static Runtime* current();
  // True on a worker thread of some runtime.
  static bool on_worker();

  // Ends the worker and timer threads (joining them unless called from one of them) and lets blocking
  // threads finish on their own. Tasks stay as they are. Used at process exit for the global runtime.
  void stop_threads();

 private:
  friend class detail::TaskHeader;
  class BlockOnContext {
   public:
    explicit BlockOnContext(Runtime* rt);
    BlockOnContext(const BlockOnContext&) = delete;
    ~BlockOnContext();
    const Waker& waker() const { return waker_; }
    void park();

   private:
    struct Parker;
    Parker* parker_;
    Waker waker_;
    Runtime* previous_;
    // The future run here counts the locks it holds in a record of its own (lock_rank.h).
    std::shared_ptr<HeldRanks> held_ranks_;
    detail::HeldRanksScope ranks_scope_{&held_ranks_};
  };

  template <class T, class TaskT>
  Task<T> launch(TaskT* t) {
    Task<T> handle(t, t);
    if (adopt(t)) {
      t->wake();
    } else {
      t->cancel();  // the runtime is shutting down
      t->release();
    }
    return handle;
  }
  BlockOnContext enter_block_on() { return BlockOnContext(this); }

  bool adopt(detail::TaskHeader* t);
  void finished(detail::TaskHeader* t);
  void schedule(detail::TaskHeader* t);
  // `job(true)` runs it; `job(false)` drops it unrun (after shutdown).
  void submit_blocking(std::move_only_function<void(bool)> job);
  void worker_loop();

  struct Impl;
  RuntimeOptions options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace klib
