// The bytes list against a SQLite BLOB table and LMDB on the same rows: 0.2 to 50 KiB of compressible data
// each (sizes spread evenly on a log scale), committed every 1,000 rows (no engine syncs per commit: kdb
// syncs when its write cache passes its threshold, LMDB runs with MDB_NOSYNC, SQLite with synchronous=OFF
// in WAL mode). The row count is the benchmark's argument.
//
//   push:     every row appended; counter bytes_per_row is the size of the store's files.
//   get:      10,000 random rows read and copied out.
//   set:      10,000 random rows replaced by new rows of random size.
//   compact:  half of the rows (every other one) removed, then the space given back: kdb runs one
//             rearrangement without a time limit, SQLite a VACUUM, LMDB a compacting copy; counters give the
//             size of the files before and after, and for kdb the block space of the list.

#include <benchmark/benchmark.h>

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
#include "kdb/db_core.h"
#include "kdb/testing/bench_peers.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"
#include "klib/testing/compressible_data.h"

namespace bytes_list_bench {
namespace {

constexpr uint64_t kBatch = 1'000;
constexpr uint64_t kReads = 10'000;
constexpr size_t kMinRow = 205;       // 0.2 KiB
constexpr size_t kMaxRow = 50 << 10;  // 50 KiB

using kdb::testing::folder_bytes;
using kdb::testing::LmdbEnv;
using kdb::testing::must;
using kdb::testing::run;
using kdb::testing::SqliteFile;

// Every engine's read ends with the row's bytes copied out, as a caller that keeps them would.
size_t copy_out(std::span<const uint8_t> row) {
  static thread_local std::vector<uint8_t> out;
  out.assign(row.begin(), row.end());
  return out.size();
}

// Rows are slices of one stretch of compressible data.
const kdb::testing::LogSizedRows& rows() {
  static const kdb::testing::LogSizedRows r(klib::compressible_test_data(4 << 20, 3), kMinRow, kMaxRow);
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
    kdb::BytesListCfg cfg{
        .block_size = 4096, .fill_ratio = 0.1f, .pos_scale = 3, .method = klib::CompressMethod::Lz4Block, .level = 0};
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
  // One rearrangement without a time limit: the background job would run none while at most half of the
  // slots are free.
  void compact() {
    commit(false);
    (void)db->core().take_maintain_jobs();
    begin_txn();
    must(run(kdb::rearrange(*list, *locked, std::chrono::hours(1))));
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
  uint64_t list_free_bytes() { return ed->data.free_count() * ed->block_size(); }
};

struct Lmdb {
  static constexpr size_t kMap = size_t{1} << 36;
  kdb::testing::TempDir dir;
  std::optional<LmdbEnv> env{std::in_place, dir.path(), kMap, MDB_NOSYNC};
  MDB_txn* txn = env->begin();
  MDB_dbi dbi = LmdbEnv::main_dbi(txn, MDB_INTEGERKEY);
  uint64_t next = 0;

  ~Lmdb() {
    if (txn) LmdbEnv::commit(txn);
  }
  void commit() {
    LmdbEnv::commit(txn);
    txn = env->begin();
  }
  void put(uint64_t k, std::span<const uint8_t> v) { LmdbEnv::put(txn, dbi, k, v); }
  uint64_t push(std::span<const uint8_t> v) {
    put(next, v);
    return next++;
  }
  size_t get(uint64_t k) {
    MDB_val key = kdb::testing::mdb_val(k), val;
    if (mdb_get(txn, dbi, &key, &val) != 0) return 0;
    return copy_out({static_cast<const uint8_t*>(val.mv_data), val.mv_size});
  }
  void set(uint64_t k, std::span<const uint8_t> v) { put(k, v); }
  void remove(uint64_t k) {
    MDB_val key = kdb::testing::mdb_val(k);
    mdb_del(txn, dbi, &key, nullptr);
  }
  // LMDB never shrinks its file: the compacting copy replaces it.
  void compact() {
    LmdbEnv::commit(txn);
    txn = nullptr;
    kdb::testing::TempDir copy;
    kdb::testing::lmdb_check(mdb_env_copy2(env->get(), copy.path().c_str(), MDB_CP_COMPACT), "mdb_env_copy2");
    env.reset();
    std::filesystem::copy_file(copy.file("data.mdb"), dir.file("data.mdb"),
                               std::filesystem::copy_options::overwrite_existing);
    env.emplace(dir.path(), kMap, MDB_NOSYNC);
    txn = env->begin();
    dbi = LmdbEnv::main_dbi(txn, MDB_INTEGERKEY);
  }
  uint64_t bytes() {
    commit();
    mdb_env_sync(env->get(), 1);
    return std::filesystem::file_size(dir.file("data.mdb"));
  }
};

struct Sqlite {
  kdb::testing::TempDir dir;
  SqliteFile db{dir.file("bench.sqlite")};
  sqlite3_stmt *put_ = nullptr, *get_ = nullptr, *set_ = nullptr, *del_ = nullptr;

  Sqlite() {
    db.wal(kdb::testing::SqliteSync::kOff);
    db.exec("CREATE TABLE rows (k INTEGER PRIMARY KEY, v BLOB)");
    put_ = db.prepare("INSERT INTO rows (v) VALUES (?)");
    get_ = db.prepare("SELECT v FROM rows WHERE k = ?");
    set_ = db.prepare("UPDATE rows SET v = ? WHERE k = ?");
    del_ = db.prepare("DELETE FROM rows WHERE k = ?");
    db.begin();
  }
  ~Sqlite() { db.commit(); }
  void commit() {
    db.commit();
    db.begin();
  }
  uint64_t push(std::span<const uint8_t> v) {
    db.step(put_, v);
    return uint64_t(sqlite3_last_insert_rowid(db.get()) - 1);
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
  void set(uint64_t k, std::span<const uint8_t> v) { db.step(set_, v, int64_t(k + 1)); }
  void remove(uint64_t k) { db.step(del_, int64_t(k + 1)); }
  void compact() {
    db.commit();
    db.exec("VACUUM");
    db.begin();
  }
  uint64_t bytes() {
    commit();
    db.checkpoint();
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
    uint64_t list_free_before = 0;
    if constexpr (requires { e->list_bytes(); }) list_free_before = e->list_free_bytes();
    e->compact();
    state.PauseTiming();
    state.counters["bytes_full"] = double(full);
    state.counters["bytes_half"] = double(e->bytes());
    if constexpr (requires { e->list_bytes(); }) {
      state.counters["list_bytes_full"] = double(list_full);
      state.counters["list_bytes_half"] = double(e->list_bytes());
      state.counters["list_free_before"] = double(list_free_before);
      state.counters["list_free_after"] = double(e->list_free_bytes());
    }
    e.reset();
    state.ResumeTiming();
  }
}

// 10,000 rows take seconds per engine, 100,000 minutes: pick with --benchmark_filter=rows:10000.
#define K_ENGINE(BM, E, name)         \
  BENCHMARK_TEMPLATE(BM, E)           \
      ->Name(#BM "/" name)            \
      ->ArgName("rows")               \
      ->Arg(10'000)                   \
      ->Arg(100'000)                  \
      ->Unit(benchmark::kMillisecond) \
      ->Iterations(1)
#define K_ENGINES(BM)         \
  K_ENGINE(BM, Kdb, "kdb");   \
  K_ENGINE(BM, Lmdb, "lmdb"); \
  K_ENGINE(BM, Sqlite, "sqlite")

K_ENGINES(BytesListPush);
K_ENGINES(BytesListGet);
K_ENGINES(BytesListSet);
K_ENGINES(BytesListRemoveHalfAndCompact);

#undef K_ENGINES
#undef K_ENGINE

}  // namespace
}  // namespace bytes_list_bench
