#include "kdb/db_maintain.h"
#include "kdb/db_core.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <unordered_set>

#include "kdb/db.h"
#include "kdb/db_sync.h"
#include "klib/macros/logger.h"
#include "klib/task/task.h"
#include "klib/task/timer.h"

namespace kdb {

namespace {

class SystemClock final : public DBClock {
 public:
  int64_t now_ms() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }
  klib::Future<void> sleep_ms(uint64_t ms) override { co_await klib::sleep(std::chrono::milliseconds(ms)); }
};

uint64_t storage_size(const SingleStorageManager& sm) { return uint64_t(sm.head().table_end) + sm.head().area_len; }

// Whether a sync would write anything: committed pages, a box-info change or a chunk-table change. The
// caller is the only holder of the database, so every lock is free.
bool has_unsynced(DB& db) {
  auto sm = db.core().storage_lock().try_lock();
  auto pending = db.core().cache().pending.try_lock();
  auto list = db.core().box_info_lock()->try_lock();
  if (!sm || !pending || !list) return true;
  const SingleStorageManager& s = **sm;
  return !(*pending)->ids.empty() || (*pending)->removed_bytes != 0 || (*list)->ctx_pages.len() != 0 ||
         !s.changed_entries().empty() || !s.deferred_free().empty() || !(s.head() == s.saved_head()) ||
         s.saved_head().saved_table_size != uint64_t(s.chunk_table().size()) * kChunkRecordSize;
}

}  // namespace

std::shared_ptr<DBClock> system_db_clock() {
  // Never destroyed: runtime workers can still use it while the process exits.
  static const auto& clock = *new std::shared_ptr<DBClock>(std::make_shared<SystemClock>());
  return clock;
}

size_t MaintainJobHash::operator()(const MaintainJob& j) const {
  size_t h = std::hash<uint64_t>()(j.owner);
  h = h * 31 + j.kind;
  h = h * 31 + std::hash<const void*>()(j.payload.get());
  return h * 31 + std::hash<const void*>()(reinterpret_cast<const void*>(j.fn));
}

double maintain_ratio(std::optional<float> ratio) {
  if (!ratio) return 0.5;
  if (std::isnan(*ratio)) return 0.1;
  return std::min(std::max(double(*ratio), 0.1), 0.9);
}

uint64_t pad_used(uint64_t used) {
  if (used == 0) return 0;
  int g = std::min(int(std::bit_width(used)) - 1, 21);
  uint64_t unit = uint64_t(1) << (6 + 3 * ((std::max(g, 6) - 6) / 3));
  return (used + unit - 1) / unit * unit;
}

FreeMeasure measure_free(const SingleStorageManager& sm) {
  std::unordered_set<uint32_t> free_idx;
  for (int k = 0; k <= kEmptySet; ++k) {
    for (auto [pos, idx] : sm.free_set(k)) free_idx.insert(idx);
  }
  for (auto [pos, idx] : sm.deferred_free()) free_idx.insert(idx);
  FreeMeasure m;
  const auto& table = sm.chunk_table();
  for (uint32_t i = 0; i < table.size(); ++i) {
    if (table[i].size_exp != 0 && !free_idx.contains(i)) m.used += table[i].size();
  }
  m.used_padded = pad_used(m.used);
  m.total = storage_size(sm);
  uint64_t base = sm.head().table_end;
  m.free = m.total > base + m.used_padded ? m.total - base - m.used_padded : 0;
  return m;
}

DB::~DB() {
  // Ends the maintenance task: it holds the database only while it works, and finds it gone.
  if (background_.maintain_notifier) background_.maintain_notifier->close();
  background_.maintain_on_sync = {};
  // What was committed reaches the file before the file closes. Nobody else holds the database any more, so
  // no lock is taken and the sync completes in one poll.
  if (!background_.flush_on_close || dirty() || !has_unsynced(*this)) return;
  auto flush = flush_inner();
  auto done = flush.poll(klib::Waker{});
  if (!done.is_ready()) {
    KLOG_ERROR("kdb::db", "flush on close failed: {}", "the storage is still in use");
  } else if (auto r = done.take(); !r) {
    KLOG_ERROR("kdb::db", "flush on close failed: {}", r.error().message());
  }
}

void DB::touch() {
  auto delay = config_.options.idle_clean_ms;
  if (!delay) return;
  const std::shared_ptr<IdleShared>& idle = background_.idle;
  int64_t now = idle->clock->now_ms();
  bool was_running;
  {
    auto s = idle->state.lock();
    s->last_access = now;
    was_running = std::exchange(s->running, true);
  }
  if (!was_running) klib::AppRuntime::spawn(idle_clean_task(weak_from_this(), idle, *delay));
}

klib::Future<void> DB::idle_clean_task(std::weak_ptr<DB> weak, std::shared_ptr<IdleShared> idle, uint64_t delay_ms) {
  for (;;) {
    int64_t start = idle->clock->now_ms();
    int64_t last = idle->state.lock()->last_access;
    uint64_t elapsed = start > last ? uint64_t(start - last) : 0;
    if (elapsed < delay_ms) {
      co_await idle->clock->sleep_ms(delay_ms - elapsed);
      continue;
    }
    {
      // The database is held only for the flush, so that its last user's drop closes it. A closing database
      // flushes as it closes.
      auto db = weak.lock();
      if (!db || db->closing()) co_return;
      size_t live = (co_await db->ctx_registry_.lock())->live.size();
      if (live == 0) {
        if (auto r = co_await db->core().flush_inner(); r) {
          co_await db->cache_->trim_idle_pages(db->page_size());
        } else {
          KLOG_ERROR("kdb::db", "idle clean failed: {}", r.error().message());
        }
      }
    }
    auto s = idle->state.lock();
    if (s->last_access <= start) {
      s->running = false;
      co_return;
    }
  }
}

void DB::start_maintenance() {
  auto notifier = std::make_shared<klib::CycleNotifier>();
  auto listener = notifier->listen();
  background_.maintain_on_sync = sync_event_.add_listener([notifier] { notifier->notify(); });
  background_.maintain_notifier = std::move(notifier);
  klib::AppRuntime::spawn(maintenance_task(weak_from_this(), std::move(*listener)));
}

bool DB::add_maintain_job(MaintainJob job) { return background_.jobs.lock()->insert(std::move(job)).second; }

MaintainJobSet DB::take_maintain_jobs() { return std::exchange(*background_.jobs.lock(), {}); }

klib::Future<void> DB::maintenance_task(std::weak_ptr<DB> weak, klib::CycleListener listener) {
  // Holds the database only while a step runs: waits and pauses hold nothing, so the database closes when
  // its last user lets go, and closing it ends this task. Once the users are gone no step starts: the
  // database is let go untouched.
  auto hold = [&weak] {
    auto db = weak.lock();
    if (db && db->closing()) db.reset();
    return db;
  };
  while (co_await klib::CycleNotifier::wait_next(listener)) {
    std::shared_ptr<DBClock> clock;
    double ratio;
    {
      auto db = hold();
      if (!db) co_return;
      clock = db->background_.idle->clock;
      ratio = maintain_ratio(db->config_.options.maintain_free_ratio);
      MaintainJobSet jobs = db->core().take_maintain_jobs();
      for (const MaintainJob& job : jobs) {
        if (db->closing()) co_return;
        (void)co_await job.fn(db, job.payload);
      }
    }
    for (uint64_t freed = 0;;) {
      {
        auto db = hold();
        if (!db) co_return;
        auto sm = co_await db->storage_->lock();
        FreeMeasure m = measure_free(*sm);
        if (double(m.total) * ratio > double(m.free)) break;
      }
      if (freed != 0) co_await clock->sleep_ms(kMaintainPauseMs);
      auto db = hold();
      if (!db) co_return;
      auto r = co_await db->maintain();
      if (!r || *r == 0) break;
      freed += *r;
    }
    co_await clock->sleep_ms(kMaintainPauseMs);
  }
}

klib::Future<DBResult<uint64_t>> DB::maintain(std::optional<uint64_t> budget_opt,
                                              std::optional<std::chrono::milliseconds> time_limit) {
  if (dirty()) co_return std::unexpected(DBError(DBErrorKind::DBDataDirty));
  auto sm = co_await storage_->lock();
  if (auto r = co_await sync_held(*sm); !r) co_return std::unexpected(r.error());
  DBClock& clock = *background_.idle->clock;
  auto deadline = clock.monotonic_now() + time_limit.value_or(kMaintainTimeLimit);
  uint64_t budget = budget_opt.value_or(kMaintainBudget);
  uint64_t total_freed = 0;
  auto fail = [&](DBError e) {
    set_dirty();
    return std::unexpected(std::move(e));
  };
  for (int passes = 0;;) {
    uint64_t before = storage_size(*sm);
    if (auto r = sm->truncate_free_tail(); !r) co_return fail(r.error());
    if (auto r = sm->rearrange_chunks(); !r) co_return fail(r.error());
    if (sm->move_chunks_down(budget)) {
      if (auto r = co_await reload_box_parts(*this, *sm); !r) co_return fail(r.error());
    }
    uint64_t after = storage_size(*sm);
    total_freed += before > after ? before - after : 0;
    bool moved = !sm->deferred_free().empty();
    if (auto r = co_await sync_held(*sm); !r) co_return std::unexpected(r.error());
    // The sync made the shorter storage durable: the file can lose its tail now.
    if (auto r = sm->shrink_file(); !r) co_return fail(r.error());
    // A pass ends with the file consistent: one whose users have gone is the last.
    if (!moved || closing()) break;
    ++passes;
    if (passes >= 2 && (budget == 0 || clock.monotonic_now() >= deadline)) break;
  }
  co_return total_freed;
}

}  // namespace kdb
