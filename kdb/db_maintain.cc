#include "kdb/db_maintain.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>

#include "kdb/db.h"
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
  klib::Future<void> sleep_ms(uint64_t ms) override {
    co_await klib::sleep(std::chrono::milliseconds(ms));
  }
};

uint64_t storage_size(const SingleStorageManager& sm) { return uint64_t(sm.head().table_end) + sm.head().area_len; }

}  // namespace

std::shared_ptr<DBClock> system_db_clock() {
  static const std::shared_ptr<DBClock> clock = std::make_shared<SystemClock>();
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

std::shared_ptr<DB> DB::share(std::unique_ptr<DB> db) { return std::shared_ptr<DB>(db.release(), &DB::close_last); }

void DB::close_last(DB* raw) {
  std::unique_ptr<DB> db(raw);
  // Ends the maintenance task; the file unlocks when `db` goes.
  if (db->maintain_notifier_) db->maintain_notifier_->close();
  db->maintain_on_sync_ = {};
}

void DB::touch() {
  auto delay = config_.options.idle_clean_ms;
  if (!delay) return;
  int64_t now = clock_->now_ms();
  bool was_running;
  {
    auto s = idle_.lock();
    s->last_access = now;
    was_running = std::exchange(s->running, true);
  }
  if (!was_running) klib::AppRuntime::spawn(idle_clean_task(weak_from_this(), *delay));
}

klib::Future<void> DB::idle_clean_task(std::weak_ptr<DB> weak, uint64_t delay_ms) {
  for (;;) {
    std::shared_ptr<DBClock> clock;
    uint64_t wait = 0;
    {
      // Held only for one pass, never across the sleep, so that the last user's drop closes the file.
      auto db = weak.lock();
      if (!db) co_return;
      clock = db->clock_;
      int64_t start = clock->now_ms();
      int64_t last = db->idle_.lock()->last_access;
      uint64_t elapsed = start > last ? uint64_t(start - last) : 0;
      if (elapsed < delay_ms) {
        wait = delay_ms - elapsed;
      } else {
        size_t live = (co_await db->ctx_registry_.lock())->live.size();
        if (live == 0) {
          if (auto r = co_await db->flush_inner(); r) {
            co_await db->cache_.trim_idle_pages(db->page_size());
          } else {
            KLOG_ERROR("kdb::db", "idle clean failed: {}", r.error().message());
          }
        }
        auto s = db->idle_.lock();
        if (s->last_access <= start) {
          s->running = false;
          co_return;
        }
        continue;
      }
    }
    co_await clock->sleep_ms(wait);
  }
}

void DB::start_maintenance() {
  maintain_notifier_ = std::make_shared<klib::CycleNotifier>();
  auto listener = maintain_notifier_->listen();
  maintain_on_sync_ = sync_event_.add_listener([notifier = maintain_notifier_] { notifier->notify(); });
  klib::AppRuntime::spawn(maintenance_task(weak_from_this(), std::move(*listener)));
}

klib::Future<void> DB::run_maintain_jobs() {
  MaintainJobSet jobs = std::exchange(*jobs_.lock(), {});
  for (const MaintainJob& job : jobs) (void)co_await job.fn(*this, job.payload);
}

klib::Future<FreeMeasure> DB::measure_free() {
  auto sm = co_await storage_.lock();
  std::unordered_set<uint32_t> free_idx;
  for (int k = 0; k <= kEmptySet; ++k) {
    for (auto [pos, idx] : sm->free_set(k)) free_idx.insert(idx);
  }
  for (auto [pos, idx] : sm->deferred_free()) free_idx.insert(idx);
  FreeMeasure m;
  const auto& table = sm->chunk_table();
  for (uint32_t i = 0; i < table.size(); ++i) {
    if (table[i].size_exp != 0 && !free_idx.contains(i)) m.used += table[i].size();
  }
  if (m.used != 0) {
    int g = std::min(int(std::bit_width(m.used)) - 1, 21);
    uint64_t unit = uint64_t(1) << (6 + 3 * ((std::max(g, 6) - 6) / 3));
    m.used_padded = (m.used + unit - 1) / unit * unit;
  }
  m.total = storage_size(*sm);
  uint64_t base = sm->head().table_end;
  m.free = m.total > base + m.used_padded ? m.total - base - m.used_padded : 0;
  co_return m;
}

klib::Future<void> DB::maintenance_task(std::weak_ptr<DB> weak, klib::CycleListener listener) {
  // Holds the database only while a step runs: waits and pauses hold nothing, so the database closes when
  // its last user lets go, and closing it ends this task.
  while (co_await klib::CycleNotifier::wait_next(listener)) {
    std::shared_ptr<DBClock> clock;
    double ratio;
    {
      auto db = weak.lock();
      if (!db) co_return;
      clock = db->clock_;
      ratio = maintain_ratio(db->config_.options.maintain_free_ratio);
      co_await db->run_maintain_jobs();
    }
    uint64_t freed = 0;
    for (;;) {
      {
        auto db = weak.lock();
        if (!db) co_return;
        FreeMeasure m = co_await db->measure_free();
        if (double(m.total) * ratio > double(m.free)) break;
      }
      if (freed != 0) co_await clock->sleep_ms(kMaintainPauseMs);
      auto db = weak.lock();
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
  auto sm = co_await storage_.lock();
  if (auto r = co_await sync_held(*sm); !r) co_return std::unexpected(r.error());
  auto deadline = std::chrono::steady_clock::now() + time_limit.value_or(kMaintainTimeLimit);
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
      if (auto r = co_await sm->reload_box_parts(*this); !r) co_return fail(r.error());
    }
    uint64_t after = storage_size(*sm);
    total_freed += before > after ? before - after : 0;
    bool moved = !sm->deferred_free().empty();
    if (auto r = co_await sync_held(*sm); !r) co_return std::unexpected(r.error());
    if (!moved) break;
    ++passes;
    if (passes >= 2 && (budget == 0 || std::chrono::steady_clock::now() >= deadline)) break;
  }
  co_return total_freed;
}

}  // namespace kdb
