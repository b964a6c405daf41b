// Opening a database file, against SQLite and LMDB opening a file of the same content.
//
// Each store holds n/2 records of 100 bytes: in kdb, n/2 boxes of two 64-byte chunks each, so that the chunk
// table has n entries and n/2 links; in SQLite, rows of a rowid table; in LMDB, values under u32 keys.
//
//   load/kdb/n:    DB::load (head checks, chunk table read in batches, link checks, free sets, root record)
//                  and closing the file again.
//   open/sqlite/n: sqlite3_open_v2, reading the schema (the first statement does) and sqlite3_close.
//   open/lmdb/n:   mdb_env_open, opening the main database in a read transaction and mdb_env_close.
//
// SQLite and LMDB read only their header and root pages on open; kdb reads its whole chunk table. The
// counter file_bytes is the size of the store's files, chunk_entries the length of kdb's chunk table.

#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "kdb/db.h"
#include "kdb/db_context/db_context.h"
#include "kdb/testing/temp_dir.h"
#include "klib/task/task.h"

namespace {

constexpr uint64_t kRecord = 100;

template <class F>
auto run(F&& f) {
  return klib::AppRuntime::block_on(std::forward<F>(f));
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::abort();
  }
}

template <class R>
void must(const R& r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    std::abort();
  }
}

uint64_t folder_bytes(const std::filesystem::path& dir) {
  uint64_t sum = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir)) sum += f.file_size();
  return sum;
}

// One folder per engine and size, made on first use and kept for the whole run.
struct Stores {
  kdb::testing::TempDir kdb, sqlite, lmdb;
};

void make_kdb(const std::filesystem::path& path, uint64_t records) {
  auto db = run(kdb::DB::create(kdb::DBOptions{}, path));
  must(db);
  run([&]() -> klib::Future<void> {
    auto ctx = co_await kdb::DBStorageContext::lock(**db);
    std::vector<uint8_t> bytes(kRecord, 0x5A);
    for (uint64_t i = 0; i < records; ++i) {
      auto box = co_await ctx.create_box_direct(kRecord);
      must(box);
      must(co_await ctx.write_box_direct(**box, 0, bytes));
    }
  }());
  must(run((*db)->flush()));
}

void make_sqlite(const std::filesystem::path& path, uint64_t records) {
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite3_open");
  check(sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB); BEGIN", nullptr, nullptr, nullptr) ==
            SQLITE_OK,
        "create table");
  sqlite3_stmt* put = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &put, nullptr);
  std::vector<uint8_t> bytes(kRecord, 0x5A);
  for (uint64_t i = 0; i < records; ++i) {
    sqlite3_bind_int64(put, 1, int64_t(i));
    sqlite3_bind_blob(put, 2, bytes.data(), int(bytes.size()), SQLITE_STATIC);
    check(sqlite3_step(put) == SQLITE_DONE, "insert");
    sqlite3_reset(put);
  }
  sqlite3_finalize(put);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
  sqlite3_close(db);
}

void make_lmdb(const std::filesystem::path& dir, uint64_t records) {
  MDB_env* env = nullptr;
  check(mdb_env_create(&env) == 0, "mdb_env_create");
  mdb_env_set_mapsize(env, size_t{1} << 32);
  check(mdb_env_open(env, dir.c_str(), 0, 0644) == 0, "mdb_env_open");
  MDB_txn* txn = nullptr;
  MDB_dbi dbi = 0;
  check(mdb_txn_begin(env, nullptr, 0, &txn) == 0, "mdb_txn_begin");
  check(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi) == 0, "mdb_dbi_open");
  std::vector<uint8_t> bytes(kRecord, 0x5A);
  for (uint64_t i = 0; i < records; ++i) {
    uint32_t k = uint32_t(i);
    MDB_val key{sizeof k, &k}, val{bytes.size(), bytes.data()};
    check(mdb_put(txn, dbi, &key, &val, MDB_APPEND) == 0, "mdb_put");
  }
  check(mdb_txn_commit(txn) == 0, "mdb_txn_commit");
  mdb_env_close(env);
}

const Stores& stores(uint64_t entries) {
  static std::map<uint64_t, std::unique_ptr<Stores>> made;
  auto& s = made[entries];
  if (!s) {
    s = std::make_unique<Stores>();
    make_kdb(s->kdb.file("bench.db"), entries / 2);
    make_sqlite(s->sqlite.file("bench.sqlite"), entries / 2);
    make_lmdb(s->lmdb.path(), entries / 2);
  }
  return *s;
}

void BM_LoadKdb(benchmark::State& state) {
  const Stores& s = stores(uint64_t(state.range(0)));
  auto path = s.kdb.file("bench.db");
  size_t entries = 0;
  for (auto _ : state) {
    auto db = run(kdb::DB::load(kdb::DBOptions{}, path));
    must(db);
    entries = (*(*db)->storage_lock().try_lock())->chunk_table().size();
  }
  state.counters["file_bytes"] = double(folder_bytes(s.kdb.path()));
  state.counters["chunk_entries"] = double(entries);
}

void BM_OpenSqlite(benchmark::State& state) {
  const Stores& s = stores(uint64_t(state.range(0)));
  auto path = s.sqlite.file("bench.sqlite");
  for (auto _ : state) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK, "sqlite3_open_v2");
    sqlite3_stmt* first = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT v FROM t WHERE id = 0", -1, &first, nullptr) == SQLITE_OK, "schema");
    sqlite3_finalize(first);
    sqlite3_close(db);
  }
  state.counters["file_bytes"] = double(folder_bytes(s.sqlite.path()));
}

void BM_OpenLmdb(benchmark::State& state) {
  const Stores& s = stores(uint64_t(state.range(0)));
  for (auto _ : state) {
    MDB_env* env = nullptr;
    check(mdb_env_create(&env) == 0, "mdb_env_create");
    mdb_env_set_mapsize(env, size_t{1} << 32);
    check(mdb_env_open(env, s.lmdb.path().c_str(), 0, 0644) == 0, "mdb_env_open");
    MDB_txn* txn = nullptr;
    MDB_dbi dbi = 0;
    check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0, "mdb_txn_begin");
    check(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi) == 0, "mdb_dbi_open");
    mdb_txn_abort(txn);
    mdb_env_close(env);
  }
  state.counters["file_bytes"] = double(folder_bytes(s.lmdb.path()));
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {10'000, 100'000, 1'000'000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_LoadKdb)->Name("load/kdb")->Apply(sizes);
BENCHMARK(BM_OpenSqlite)->Name("open/sqlite")->Apply(sizes);
BENCHMARK(BM_OpenLmdb)->Name("open/lmdb")->Apply(sizes);

}  // namespace
