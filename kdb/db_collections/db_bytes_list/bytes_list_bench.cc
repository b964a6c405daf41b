// The bytes list against a SQLite BLOB table and LMDB on the same rows: 0.2 to 50 KiB of compressible data
// each (sizes spread evenly on a log scale), committed every 1,000 rows (no engine syncs per commit: kdb
// syncs when its write cache passes its threshold, LMDB runs with MDB_NOSYNC, SQLite with synchronous=OFF
// in WAL mode). The row count is the benchmark's argument.
//
//   push:     every row appended; counter bytes_per_row is the size of the store's files.
//   get:      10,000 random rows read and copied out.
//   set:      10,000 random rows replaced by new rows of random size.
//   compact:  half of the rows (every other one) removed, then the space given back: kdb runs its
//             rearrangement job to its end, SQLite a VACUUM, LMDB a compacting copy; counters give the
//             size of the files before and after.

#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "kdb/db_collections/db_bytes_list/bytes_list_apply.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_rearrange.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/testing/temp_dir.h"
#include "klib/task/task.h"
#include "klib/testing/compressible_data.h"

namespace {

constexpr uint64_t kBatch = 1'000;
constexpr uint64_t kReads = 10'000;
constexpr size_t kMinRow = 205;       // 0.2 KiB
constexpr size_t kMaxRow = 50 << 10;  // 50 KiB

template <class F>
auto run(F&& f) {
  return klib::AppRuntime::block_on(std::forward<F>(f));
}

template <class R>
void must(const R& r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    std::abort();
  }
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::abort();
  }
}

uint64_t folder_bytes(const std::filesystem::path& dir) {
  uint64_t sum = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir)) sum += f.file_size();
  return sum;
}

// Every engine's read ends with the row's bytes copied out, as a caller that keeps them would.
size_t copy_out(std::span<const uint8_t> row) {
  static thread_local std::vector<uint8_t> out;
  out.assign(row.begin(), row.end());
  return out.size();
}

// Rows are slices of one stretch of compressible data, of sizes spread evenly on a log scale.
class Rows {
 public:
  Rows() : pool_(klib::compressible_test_data(4 << 20, 3)) {}
  std::span<const uint8_t> row(std::mt19937_64& rng) const {
    double t = std::uniform_real_distribution<double>(0, 1)(rng);
    auto len = static_cast<size_t>(std::exp(std::log(double(kMinRow)) + t * std::log(double(kMaxRow) / kMinRow)));
    size_t off = rng() % (pool_.size() - len);
    return {pool_.data() + off, len};
  }

 private:
  std::vector<uint8_t> pool_;
};

const Rows& rows() {
  static const Rows r;
  return r;
}

struct Kdb {
  kdb::testing::TempDir dir;
  std::shared_ptr<kdb::DB> db;
  std::optional<kdb::BytesListCore> list;
  std::optional<kdb::DBContextWrite> txn;
  std::optional<kdb::DBContextWriteLocked> locked;
  std::optional<kdb::BytesListCoreEditor> ed;

  Kdb() {
    auto created = run(kdb::DB::create(kdb::DBOptions{}, dir.file("bench.db")));
    must(created);
    db = *created;
    begin_txn();
    auto box = run(kdb::DBContextWrite::create_box(*locked, 0));
    must(box);
    // The scene records' configuration.
    kdb::BytesListCfg cfg{.block_size = 4096, .fill_ratio = 0.1f, .pos_scale = 3, .method = klib::CompressMethod::Lz4Block, .level = 0};
    auto made = run(kdb::BytesListCore::create(*locked, kdb::DBBox(*box), cfg));
    must(made);
    list.emplace(std::move(*made));
    begin_editor();
  }
  ~Kdb() {
    if (ed) commit(false);
  }
  void begin_txn() {
    txn.emplace(run(db->context()));
    locked.emplace(run(txn->lock()));
  }
  void begin_editor() {
    auto e = run(list->editor(*locked));
    must(e);
    ed.emplace(std::move(*e));
  }
  void commit(bool again = true) {
    auto e = std::move(*ed);
    ed.reset();
    must(run(kdb::apply(std::move(e), *locked)));
    locked.reset();
    must(run(kdb::DBContextWrite::commit(std::move(*txn))));
    txn.reset();
    if (!again) return;
    begin_txn();
    begin_editor();
  }
  uint64_t push(std::span<const uint8_t> v) {
    auto r = run(ed->push(*locked, v));
    must(r);
    return *r;
  }
  size_t get(uint64_t i) {
    auto r = run(ed->get(*locked, i));
    must(r);
    return r->has_value() ? copy_out(**r) : 0;
  }
  void set(uint64_t i, std::span<const uint8_t> v) { must(run(ed->set(*locked, i, v))); }
  void remove(uint64_t i) { must(run(ed->remove(*locked, i))); }
  // Runs the queued rearrangement jobs to their end, without pauses.
  void compact() {
    commit(false);
    for (const kdb::MaintainJob& job : db->take_maintain_jobs()) {
      auto entry = std::static_pointer_cast<kdb::DBBoxMeta>(job.payload);
      must(run(kdb::rearrange_job(db, entry, [](std::chrono::nanoseconds) -> klib::Future<void> { co_return; })));
    }
    begin_txn();
    begin_editor();
  }
  uint64_t bytes() {
    commit(false);
    must(run(db->flush()));
    begin_txn();
    begin_editor();
    return folder_bytes(dir.path());
  }
  // The block space the list holds: what rearrangement gives back to the database, which reuses it; the
  // file itself shrinks only when the database compacts it.
  uint64_t list_bytes() { return ed->data.meta().slot_count * ed->block_size(); }
};

struct Lmdb {
  kdb::testing::TempDir dir;
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  MDB_txn* txn = nullptr;
  uint64_t next = 0;

  Lmdb() {
    check(mdb_env_create(&env) == 0, "mdb_env_create");
    mdb_env_set_mapsize(env, size_t{1} << 36);
    check(mdb_env_open(env, dir.path().c_str(), MDB_NOSYNC, 0644) == 0, "mdb_env_open");
    begin();
    check(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi) == 0, "mdb_dbi_open");
  }
  ~Lmdb() {
    if (txn) mdb_txn_commit(txn);
    mdb_env_close(env);
  }
  void begin() { check(mdb_txn_begin(env, nullptr, 0, &txn) == 0, "mdb_txn_begin"); }
  void commit() {
    check(mdb_txn_commit(txn) == 0, "mdb_txn_commit");
    begin();
  }
  void put(uint64_t k, std::span<const uint8_t> v) {
    MDB_val key{8, &k}, val{v.size(), const_cast<uint8_t*>(v.data())};
    check(mdb_put(txn, dbi, &key, &val, 0) == 0, "mdb_put");
  }
  uint64_t push(std::span<const uint8_t> v) {
    put(next, v);
    return next++;
  }
  size_t get(uint64_t k) {
    MDB_val key{8, &k}, val;
    if (mdb_get(txn, dbi, &key, &val) != 0) return 0;
    return copy_out({static_cast<const uint8_t*>(val.mv_data), val.mv_size});
  }
  void set(uint64_t k, std::span<const uint8_t> v) { put(k, v); }
  void remove(uint64_t k) {
    MDB_val key{8, &k};
    mdb_del(txn, dbi, &key, nullptr);
  }
  // LMDB never shrinks its file: the compacting copy replaces it.
  void compact() {
    check(mdb_txn_commit(txn) == 0, "mdb_txn_commit");
    txn = nullptr;
    kdb::testing::TempDir copy;
    check(mdb_env_copy2(env, copy.path().c_str(), MDB_CP_COMPACT) == 0, "mdb_env_copy2");
    mdb_env_close(env);
    std::filesystem::copy_file(copy.file("data.mdb"), dir.file("data.mdb"),
                               std::filesystem::copy_options::overwrite_existing);
    check(mdb_env_create(&env) == 0, "mdb_env_create");
    mdb_env_set_mapsize(env, size_t{1} << 36);
    check(mdb_env_open(env, dir.path().c_str(), MDB_NOSYNC, 0644) == 0, "mdb_env_open");
    begin();
    check(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi) == 0, "mdb_dbi_open");
  }
  uint64_t bytes() {
    commit();
    mdb_env_sync(env, 1);
    return std::filesystem::file_size(dir.file("data.mdb"));
  }
};

struct Sqlite {
  kdb::testing::TempDir dir;
  sqlite3* db = nullptr;
  sqlite3_stmt *put_ = nullptr, *get_ = nullptr, *set_ = nullptr, *del_ = nullptr;

  Sqlite() {
    check(sqlite3_open(dir.file("bench.sqlite").c_str(), &db) == SQLITE_OK, "sqlite3_open");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=OFF");
    exec("CREATE TABLE rows (k INTEGER PRIMARY KEY, v BLOB)");
    sqlite3_prepare_v2(db, "INSERT INTO rows (v) VALUES (?)", -1, &put_, nullptr);
    sqlite3_prepare_v2(db, "SELECT v FROM rows WHERE k = ?", -1, &get_, nullptr);
    sqlite3_prepare_v2(db, "UPDATE rows SET v = ? WHERE k = ?", -1, &set_, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM rows WHERE k = ?", -1, &del_, nullptr);
    exec("BEGIN");
  }
  ~Sqlite() {
    exec("COMMIT");
    for (auto* s : {put_, get_, set_, del_}) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  void exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }
  void commit() {
    exec("COMMIT");
    exec("BEGIN");
  }
  uint64_t push(std::span<const uint8_t> v) {
    sqlite3_bind_blob(put_, 1, v.data(), int(v.size()), SQLITE_STATIC);
    check(sqlite3_step(put_) == SQLITE_DONE, "insert");
    sqlite3_reset(put_);
    return uint64_t(sqlite3_last_insert_rowid(db) - 1);
  }
  size_t get(uint64_t k) {
    sqlite3_bind_int64(get_, 1, int64_t(k + 1));
    size_t n = 0;
    if (sqlite3_step(get_) == SQLITE_ROW) {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(get_, 0));
      n = copy_out({p, size_t(sqlite3_column_bytes(get_, 0))});
    }
    sqlite3_reset(get_);
    return n;
  }
  void set(uint64_t k, std::span<const uint8_t> v) {
    sqlite3_bind_blob(set_, 1, v.data(), int(v.size()), SQLITE_STATIC);
    sqlite3_bind_int64(set_, 2, int64_t(k + 1));
    check(sqlite3_step(set_) == SQLITE_DONE, "update");
    sqlite3_reset(set_);
  }
  void remove(uint64_t k) {
    sqlite3_bind_int64(del_, 1, int64_t(k + 1));
    check(sqlite3_step(del_) == SQLITE_DONE, "delete");
    sqlite3_reset(del_);
  }
  void compact() {
    exec("COMMIT");
    exec("VACUUM");
    exec("BEGIN");
  }
  uint64_t bytes() {
    commit();
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return folder_bytes(dir.path());
  }
};

template <class E>
void fill(E& e, uint64_t n) {
  std::mt19937_64 rng(42);
  for (uint64_t i = 0; i < n; ++i) {
    e.push(rows().row(rng));
    if ((i + 1) % kBatch == 0) e.commit();
  }
  e.commit();
}

template <class E>
void BytesListPush(benchmark::State& state) {
  const auto n = uint64_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto e = std::make_unique<E>();
    state.ResumeTiming();
    fill(*e, n);
    state.PauseTiming();
    state.counters["bytes_per_row"] = double(e->bytes()) / double(n);
    e.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}

template <class E>
void BytesListGet(benchmark::State& state) {
  const auto n = uint64_t(state.range(0));
  E e;
  fill(e, n);
  std::mt19937_64 rng(7);
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < kReads; ++i) bytes += e.get(rng() % n);
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(int64_t(state.iterations() * kReads));
}

template <class E>
void BytesListSet(benchmark::State& state) {
  const auto n = uint64_t(state.range(0));
  E e;
  fill(e, n);
  std::mt19937_64 rng(9);
  for (auto _ : state) {
    for (uint64_t i = 0; i < kReads; ++i) {
      e.set(rng() % n, rows().row(rng));
      if ((i + 1) % kBatch == 0) e.commit();
    }
    e.commit();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kReads));
}

template <class E>
void BytesListRemoveHalfAndCompact(benchmark::State& state) {
  const auto n = uint64_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto e = std::make_unique<E>();
    fill(*e, n);
    const uint64_t full = e->bytes();
    uint64_t list_full = 0;
    if constexpr (requires { e->list_bytes(); }) list_full = e->list_bytes();
    state.ResumeTiming();
    for (uint64_t i = 0; i < n; i += 2) {
      e->remove(i);
      if ((i / 2 + 1) % kBatch == 0) e->commit();
    }
    e->commit();
    e->compact();
    state.PauseTiming();
    state.counters["bytes_full"] = double(full);
    state.counters["bytes_half"] = double(e->bytes());
    if constexpr (requires { e->list_bytes(); }) {
      state.counters["list_bytes_full"] = double(list_full);
      state.counters["list_bytes_half"] = double(e->list_bytes());
    }
    e.reset();
    state.ResumeTiming();
  }
}

// 10,000 rows take seconds per engine, 100,000 minutes: pick with --benchmark_filter=rows:10000.
#define K_ENGINE(BM, E, name) \
  BENCHMARK_TEMPLATE(BM, E)->Name(#BM "/" name)->ArgName("rows")->Arg(10'000)->Arg(100'000) \
      ->Unit(benchmark::kMillisecond)->Iterations(1)
#define K_ENGINES(BM)          \
  K_ENGINE(BM, Kdb, "kdb");    \
  K_ENGINE(BM, Lmdb, "lmdb");  \
  K_ENGINE(BM, Sqlite, "sqlite")

K_ENGINES(BytesListPush);
K_ENGINES(BytesListGet);
K_ENGINES(BytesListSet);
K_ENGINES(BytesListRemoveHalfAndCompact);

}  // namespace
