// Durable commits: kdb's write transactions against SQLite (WAL, synchronous=FULL) and LMDB on the same
// logical work, in files under the temporary folder.
//
//   append/<batch>: 10,000 records of 200 bytes appended in order; every <batch> records are one
//                   transaction, committed and made durable.
//   update/<batch>: 10,000 rewrites of a random 128-byte page of a 10 MB store, <batch> per durable commit.
//
// Counters: items_per_second (records or updates), fsyncs_per_sync (fsync, fdatasync and msync calls per
// durable commit) and bytes_written_per_op (what the process sent to storage, from /proc/self/io, per
// record or update). Each run does the whole work once on a fresh store.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "kdb/db_context/db_context_write.h"
#include "kdb/db_structure/db_box.h"
#include "kdb/testing/bench_peers.h"
#include "kdb/testing/durable_counts.h"
#include "kdb/testing/durable_txn.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"

namespace write_bench {
namespace {

using kdb::testing::LmdbEnv;
using kdb::testing::must;
using kdb::testing::run;
using kdb::testing::SqliteFile;

constexpr uint64_t kAppends = 10000;
constexpr uint64_t kRecord = 200;
constexpr uint64_t kUpdates = 10000;
constexpr uint64_t kPage = 128;
constexpr uint64_t kStoreBytes = 10 * 1024 * 1024;
constexpr uint64_t kPages = kStoreBytes / kPage;

// Measures the timed part of a run: the durable commits and the bytes they send to storage.
class Meter {
 public:
  void start() { at_start_ = kdb::testing::durable_counts(); }
  void stop(benchmark::State& state, uint64_t ops, uint64_t commits) {
    kdb::testing::DurableCounts now = kdb::testing::durable_counts();
    total_ops_ += ops;
    total_commits_ += commits;
    total_syncs_ += now.syncs - at_start_.syncs;
    total_bytes_ += now.bytes_written - at_start_.bytes_written;
    state.SetItemsProcessed(int64_t(total_ops_));
    state.counters["fsyncs_per_sync"] = double(total_syncs_) / double(total_commits_);
    state.counters["bytes_written_per_op"] = double(total_bytes_) / double(total_ops_);
  }

 private:
  kdb::testing::DurableCounts at_start_;
  uint64_t total_ops_ = 0, total_commits_ = 0, total_syncs_ = 0, total_bytes_ = 0;
};

std::vector<uint8_t> record_bytes(uint64_t i, uint64_t len) {
  std::vector<uint8_t> r(len);
  for (uint64_t k = 0; k < len; ++k) r[k] = uint8_t(i * 31 + k);
  return r;
}

// The same pages in the same order for every engine.
std::vector<uint64_t> random_pages() {
  std::mt19937_64 rng(42);
  std::vector<uint64_t> pages(kUpdates);
  for (auto& p : pages) p = rng() % kPages;
  return pages;
}

// Runs the whole work once per iteration on a fresh store: `fresh()` builds it (not timed), then
// `commit_batch(store, first, end)` makes operations [first, end) durable in one commit.
template <class Fresh, class CommitBatch>
void durable_runs(benchmark::State& state, uint64_t ops, Fresh fresh, CommitBatch commit_batch) {
  uint64_t batch = state.range(0);
  Meter meter;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = fresh();
    meter.start();
    state.ResumeTiming();
    for (uint64_t i = 0; i < ops; i += batch) commit_batch(*store, i, i + batch);
    state.PauseTiming();
    meter.stop(state, ops, ops / batch);
    store.reset();
    state.ResumeTiming();
  }
}

// ---- kdb

struct KdbStore {
  kdb::testing::TempDir dir;
  std::shared_ptr<kdb::DB> db;
  kdb::DBBox box{nullptr};

  explicit KdbStore(uint64_t len) {
    db = run(kdb::DB::create(kdb::DBOptions{}, dir.file("bench.kdb"))).value();
    durable([&](kdb::DBContextWrite::Locked& l) -> klib::Future<void> {
      auto created = co_await kdb::DBContextWrite::create_box(l, len);
      must(created);
      box = kdb::DBBox(*created);
    });
  }

  template <class Work>
  void durable(Work work) {
    kdb::testing::durable_txn(*db, std::move(work));
  }
};

void BM_KdbAppend(benchmark::State& state) {
  durable_runs(
      state, kAppends, [] { return std::make_unique<KdbStore>(0); },
      [](KdbStore& store, uint64_t first, uint64_t end) {
        store.durable([&](kdb::DBContextWrite::Locked& l) -> klib::Future<void> {
          for (uint64_t k = first; k < end; ++k) {
            must(co_await store.box.ensure_len(l, (k + 1) * kRecord));
            must(co_await store.box.write(l, k * kRecord, record_bytes(k, kRecord)));
          }
        });
      });
}

void BM_KdbUpdate(benchmark::State& state) {
  auto pages = random_pages();
  durable_runs(
      state, kUpdates, [] { return std::make_unique<KdbStore>(kStoreBytes); },
      [&](KdbStore& store, uint64_t first, uint64_t end) {
        store.durable([&](kdb::DBContextWrite::Locked& l) -> klib::Future<void> {
          for (uint64_t k = first; k < end; ++k) {
            must(co_await store.box.write(l, pages[k] * kPage, record_bytes(k, kPage)));
          }
        });
      });
}

// ---- SQLite

struct SqliteStore {
  kdb::testing::TempDir dir;
  SqliteFile db{dir.file("bench.sqlite")};
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;

  // A table of `rows` zero rows of `row_len` bytes, checkpointed.
  explicit SqliteStore(uint64_t rows = 0, uint64_t row_len = 0) {
    db.wal(kdb::testing::SqliteSync::kFull);
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB NOT NULL)");
    insert = db.prepare("INSERT INTO t(v, id) VALUES(?1, ?2)");
    update = db.prepare("UPDATE t SET v = ?1 WHERE id = ?2");
    durable([&] {
      for (uint64_t k = 0; k < rows; ++k) step(insert, k, std::vector<uint8_t>(row_len, 0));
    });
    db.checkpoint();
  }
  template <class Fill>
  void durable(Fill fill) {
    db.begin();
    fill();
    db.commit();
  }
  void step(sqlite3_stmt* st, uint64_t id, const std::vector<uint8_t>& v) { db.step(st, v, int64_t(id)); }
};

void BM_SqliteAppend(benchmark::State& state) {
  durable_runs(
      state, kAppends, [] { return std::make_unique<SqliteStore>(); },
      [](SqliteStore& store, uint64_t first, uint64_t end) {
        store.durable([&] {
          for (uint64_t k = first; k < end; ++k) store.step(store.insert, k, record_bytes(k, kRecord));
        });
      });
}

void BM_SqliteUpdate(benchmark::State& state) {
  auto pages = random_pages();
  durable_runs(
      state, kUpdates, [] { return std::make_unique<SqliteStore>(kPages, kPage); },
      [&](SqliteStore& store, uint64_t first, uint64_t end) {
        store.durable([&] {
          for (uint64_t k = first; k < end; ++k) store.step(store.update, pages[k], record_bytes(k, kPage));
        });
      });
}

// ---- LMDB

struct LmdbStore {
  kdb::testing::TempDir dir;
  LmdbEnv env{dir.path(), size_t(1) << 30};
  MDB_dbi dbi = 0;

  // A store of `rows` zero values of `row_len` bytes under the keys 0 .. rows - 1.
  explicit LmdbStore(uint64_t rows = 0, uint64_t row_len = 0) {
    durable([&](MDB_txn* txn) {
      dbi = LmdbEnv::main_dbi(txn, 0);
      for (uint64_t k = 0; k < rows; ++k) put(txn, k, std::vector<uint8_t>(row_len, 0), MDB_APPEND);
    });
  }
  template <class Fill>
  void durable(Fill fill) {
    MDB_txn* txn = env.begin();
    fill(txn);
    LmdbEnv::commit(txn);
  }
  // Big-endian keys keep the natural order, so appends go to the end of the tree.
  void put(MDB_txn* txn, uint64_t id, const std::vector<uint8_t>& v, unsigned flags) {
    LmdbEnv::put(txn, dbi, __builtin_bswap64(id), v, flags);
  }
};

void BM_LmdbAppend(benchmark::State& state) {
  durable_runs(
      state, kAppends, [] { return std::make_unique<LmdbStore>(); },
      [](LmdbStore& store, uint64_t first, uint64_t end) {
        store.durable([&](MDB_txn* txn) {
          for (uint64_t k = first; k < end; ++k) store.put(txn, k, record_bytes(k, kRecord), MDB_APPEND);
        });
      });
}

void BM_LmdbUpdate(benchmark::State& state) {
  auto pages = random_pages();
  durable_runs(
      state, kUpdates, [] { return std::make_unique<LmdbStore>(kPages, kPage); },
      [&](LmdbStore& store, uint64_t first, uint64_t end) {
        store.durable([&](MDB_txn* txn) {
          for (uint64_t k = first; k < end; ++k) store.put(txn, pages[k], record_bytes(k, kPage), 0);
        });
      });
}

#define DURABLE_BENCH(fn) BENCHMARK(fn)->Arg(1)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
DURABLE_BENCH(BM_KdbAppend);
DURABLE_BENCH(BM_SqliteAppend);
DURABLE_BENCH(BM_LmdbAppend);
DURABLE_BENCH(BM_KdbUpdate);
DURABLE_BENCH(BM_SqliteUpdate);
DURABLE_BENCH(BM_LmdbUpdate);

#undef DURABLE_BENCH

}  // namespace
}  // namespace write_bench
