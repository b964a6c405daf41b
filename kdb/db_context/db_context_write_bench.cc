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
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kdb/db_context/db_context_write.h"
#include "kdb/db_structure/db_box.h"
#include "kdb/testing/temp_dir.h"
#include "klib/task/task.h"

namespace {

std::atomic<uint64_t> g_syncs{0};

}  // namespace

// Every engine's durability calls pass through these, so they are counted the same way for all three.
extern "C" int fsync(int fd) {
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return int(syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return int(syscall(SYS_fdatasync, fd));
}
extern "C" int msync(void* addr, size_t len, int flags) {
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return int(syscall(SYS_msync, addr, len, flags));
}

namespace {

constexpr uint64_t kAppends = 10000;
constexpr uint64_t kRecord = 200;
constexpr uint64_t kUpdates = 10000;
constexpr uint64_t kPage = 128;
constexpr uint64_t kStoreBytes = 10 * 1024 * 1024;
constexpr uint64_t kPages = kStoreBytes / kPage;

uint64_t process_write_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "write_bytes:") return value;
  }
  return 0;
}

// Measures the timed part of a run: the durable commits and the bytes they send to storage.
class Meter {
 public:
  void start() {
    syncs_ = g_syncs.load();
    bytes_ = process_write_bytes();
  }
  void stop(benchmark::State& state, uint64_t ops, uint64_t commits) {
    syncs_ = g_syncs.load() - syncs_;
    bytes_ = process_write_bytes() - bytes_;
    total_ops_ += ops;
    total_commits_ += commits;
    total_syncs_ += syncs_;
    total_bytes_ += bytes_;
    state.SetItemsProcessed(int64_t(total_ops_));
    state.counters["fsyncs_per_sync"] = double(total_syncs_) / double(total_commits_);
    state.counters["bytes_written_per_op"] = double(total_bytes_) / double(total_ops_);
  }

 private:
  uint64_t syncs_ = 0, bytes_ = 0;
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

// The benchmark stops at the first failure of the database under test.
template <class R>
void must(const R& r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    std::abort();
  }
}

template <class F>
auto run(F&& f) {
  return klib::AppRuntime::block_on(std::forward<F>(f));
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

  // One transaction: `work` writes through it, then it is committed and synced.
  template <class Work>
  void durable(Work work) {
    run([&]() -> klib::Future<void> {
      auto txn = co_await db->context();
      {
        auto l = co_await txn.lock();
        co_await work(l);
        must(co_await kdb::DBContextWrite::commit_and_sync(l));
      }
      must(co_await kdb::DBContextWrite::commit(std::move(txn)));
    }());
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
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;

  // A table of `rows` zero rows of `row_len` bytes, checkpointed.
  explicit SqliteStore(uint64_t rows = 0, uint64_t row_len = 0) {
    sqlite3_open(dir.file("bench.sqlite").c_str(), &db);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB NOT NULL)");
    insert = prepare("INSERT INTO t(v, id) VALUES(?1, ?2)");
    update = prepare("UPDATE t SET v = ?1 WHERE id = ?2");
    durable([&] {
      for (uint64_t k = 0; k < rows; ++k) step(insert, k, std::vector<uint8_t>(row_len, 0));
    });
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ~SqliteStore() {
    sqlite3_finalize(insert);
    sqlite3_finalize(update);
    sqlite3_close(db);
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
    return st;
  }
  template <class Fill>
  void durable(Fill fill) {
    exec("BEGIN");
    fill();
    exec("COMMIT");
  }
  void step(sqlite3_stmt* st, uint64_t id, const std::vector<uint8_t>& v) {
    sqlite3_bind_blob(st, 1, v.data(), int(v.size()), SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, int64_t(id));
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_reset(st);
  }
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
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;

  // A store of `rows` zero values of `row_len` bytes under the keys 0 .. rows - 1.
  explicit LmdbStore(uint64_t rows = 0, uint64_t row_len = 0) {
    check(mdb_env_create(&env));
    check(mdb_env_set_mapsize(env, size_t(1) << 30));
    check(mdb_env_open(env, dir.path().c_str(), 0, 0644));
    durable([&](MDB_txn* txn) {
      check(mdb_dbi_open(txn, nullptr, 0, &dbi));
      for (uint64_t k = 0; k < rows; ++k) put(txn, k, std::vector<uint8_t>(row_len, 0), MDB_APPEND);
    });
  }
  ~LmdbStore() { mdb_env_close(env); }
  static void check(int rc) {
    if (rc != MDB_SUCCESS) std::abort();
  }
  template <class Fill>
  void durable(Fill fill) {
    MDB_txn* txn;
    check(mdb_txn_begin(env, nullptr, 0, &txn));
    fill(txn);
    check(mdb_txn_commit(txn));
  }
  // Big-endian keys keep the natural order, so appends go to the end of the tree.
  void put(MDB_txn* txn, uint64_t id, const std::vector<uint8_t>& v, unsigned flags) {
    uint64_t key = __builtin_bswap64(id);
    MDB_val k{sizeof key, &key};
    MDB_val d{v.size(), const_cast<uint8_t*>(v.data())};
    check(mdb_put(txn, dbi, &k, &d, flags));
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

}  // namespace
