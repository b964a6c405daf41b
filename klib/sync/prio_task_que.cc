#include "klib/sync/prio_task_que.h"

#include <algorithm>
#include <optional>

#include "klib/task/task.h"
#include "klib/taskpool/processor_counts.h"

namespace klib {

namespace detail {

struct PrioKey {
  int32_t priority;
  uint64_t id;
};
// Highest priority first; among equals the oldest.
struct PrioKeyOrder {
  bool operator()(const PrioKey& a, const PrioKey& b) const {
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.id < b.id;
  }
};

struct PrioEntry {
  std::shared_ptr<PrioTaskSt> st;
  Future<void> job;
};

struct PrioQueState {
  size_t running = 0;
  std::map<PrioKey, PrioEntry, PrioKeyOrder> waiting;
  uint64_t next_id = 0;  // incremented before use: the first id is 1
};

// Lock order: a job's state before the queue's state.
struct PrioQueShared : std::enable_shared_from_this<PrioQueShared> {
  PrioQueShared(size_t l, PrioTaskQue::Spawner s) : limit(l), spawn(std::move(s)) {}

  // Takes the best waiting job for a free slot, if there are both.
  void try_start() {
    std::optional<PrioEntry> next;
    {
      auto g = state.lock();
      if (g->running < limit) next = pop_locked(*g);
    }
    if (next) start(std::move(*next));
  }

  // Gives a slot back and hands it to the best waiting job, if any.
  void release() {
    std::optional<PrioEntry> next;
    {
      auto g = state.lock();
      if (g->running > 0) --g->running;
      next = pop_locked(*g);
    }
    if (next) start(std::move(*next));
  }

  // Removes the first waiting job and counts its slot.
  static std::optional<PrioEntry> pop_locked(PrioQueState& s) {
    if (s.waiting.empty()) return std::nullopt;
    auto node = s.waiting.extract(s.waiting.begin());
    ++s.running;
    return std::move(node.mapped());
  }

  void start(PrioEntry e) { spawn(run_task(shared_from_this(), std::move(e))); }

  enum class FirstPoll { kRun, kCancelled, kPutBack };
  // At the runner's first poll: is the job still wanted, and is no better job waiting?
  FirstPoll first_poll(PrioEntry& e) {
    std::shared_ptr<PrioTaskSt> st_ptr = e.st;
    auto st = st_ptr->lock();
    if (st->cancelled) return FirstPoll::kCancelled;
    auto g = state.lock();
    if (!g->waiting.empty() && g->waiting.begin()->first.priority > st->priority) {
      g->waiting.insert_or_assign(PrioKey{st->priority, st->id}, std::move(e));
      return FirstPoll::kPutBack;
    }
    return FirstPoll::kRun;
  }

  static Future<void> run_task(std::shared_ptr<PrioQueShared> q, PrioEntry e) {
    if (q->first_poll(e) == FirstPoll::kRun) co_await std::move(e.job);
    e.job = Future<void>();  // a cancelled job's future is dropped unpolled
    q->release();
  }

  const size_t limit;
  const PrioTaskQue::Spawner spawn;
  TinyLock<PrioQueState> state;
};

PrioTaskHandleInner::~PrioTaskHandleInner() {
  std::optional<PrioEntry> removed;  // dropped after both locks are released
  std::shared_ptr<PrioQueShared> q;
  auto g = st->lock();
  g->cancelled = true;
  q = g->que.lock();
  if (!q) return;
  auto qs = q->state.lock();
  if (auto node = qs->waiting.extract(PrioKey{g->priority, g->id})) removed.emplace(std::move(node.mapped()));
}

}  // namespace detail

void PrioTaskHandle::set_priority(int32_t p) {
  if (!inner_) return;
  std::shared_ptr<detail::PrioQueShared> q;
  auto g = inner_->st->lock();
  if (g->priority == p) return;
  int32_t old = std::exchange(g->priority, p);
  q = g->que.lock();
  if (!q) return;
  auto qs = q->state.lock();
  if (auto node = qs->waiting.extract(detail::PrioKey{old, g->id})) {
    node.key() = detail::PrioKey{p, g->id};
    qs->waiting.insert(std::move(node));
  }
}

PrioTaskQue::PrioTaskQue(size_t limit, Spawner spawn) {
  if (!spawn) spawn = [](Future<void> f) { klib_runtime().spawn(std::move(f)); };
  shared_ = std::make_shared<detail::PrioQueShared>(std::max<size_t>(limit, 1), std::move(spawn));
}

PrioTaskHandle PrioTaskQue::submit(int32_t priority, Future<void> job) {
  std::shared_ptr<detail::PrioTaskSt> st;
  {
    auto g = shared_->state.lock();
    uint64_t id = ++g->next_id;
    st = std::make_shared<detail::PrioTaskSt>(std::in_place, detail::PrioTaskState{shared_, id, priority});
    g->waiting.emplace(detail::PrioKey{priority, id}, detail::PrioEntry{st, std::move(job)});
  }
  PrioTaskHandle handle(std::make_shared<detail::PrioTaskHandleInner>(std::move(st)));
  shared_->try_start();
  return handle;
}

size_t PrioTaskQue::limit() const { return shared_->limit; }
size_t PrioTaskQue::waiting_count() const { return shared_->state.lock()->waiting.size(); }
size_t PrioTaskQue::running_count() const { return shared_->state.lock()->running; }

PrioTaskQue& PrioTaskQue::global() {
  static PrioTaskQue* que = new PrioTaskQue(system_processor_counts().online);
  return *que;
}

}  // namespace klib
