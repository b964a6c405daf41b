// Opening a database file, against SQLite and LMDB opening a file of the same content.
//
// Each store holds n/2 records of 100 bytes: in kdb, n/2 boxes of two 64-byte chunks each, so that the chunk
// table has n entries and n/2 links; in SQLite, rows of a rowid table; in LMDB, values under u32 keys.
//
//   load/kdb/n:    DB::load (head checks, chunk table read in batches, link and overlap checks, free sets, root record)
//                  and closing the file again. A blocking thread reads the table's batches ahead of the
//                  checks: pinned to a single core, the run shows the load without that overlap.
//   open/sqlite/n: sqlite3_open_v2, reading the schema (the first statement does) and sqlite3_close.
//   open/lmdb/n:   mdb_env_open, opening the main database in a read transaction and mdb_env_close.
//
// SQLite and LMDB read only their header and root pages on open; kdb reads its whole chunk table. The
// counter file_bytes is the size of the store's files, chunk_entries the length of kdb's chunk table.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "kdb/db.h"
#include "kdb/db_context/db_context.h"
#include "kdb/db_core.h"
#include "kdb/testing/bench_peers.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"

namespace {

using kdb::testing::folder_bytes;
using kdb::testing::LmdbEnv;
using kdb::testing::must;
using kdb::testing::run;
using kdb::testing::SqliteFile;

constexpr uint64_t kRecord = 100;
constexpr size_t kLmdbMap = size_t{1} << 32;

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
  SqliteFile db(path);
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)");
  db.begin();
  sqlite3_stmt* put = db.prepare("INSERT INTO t VALUES (?, ?)");
  std::vector<uint8_t> bytes(kRecord, 0x5A);
  for (uint64_t i = 0; i < records; ++i) db.step(put, int64_t(i), bytes);
  db.commit();
}

void make_lmdb(const std::filesystem::path& dir, uint64_t records) {
  LmdbEnv env(dir, kLmdbMap);
  MDB_txn* txn = env.begin();
  MDB_dbi dbi = LmdbEnv::main_dbi(txn, MDB_INTEGERKEY);
  std::vector<uint8_t> bytes(kRecord, 0x5A);
  for (uint64_t i = 0; i < records; ++i) LmdbEnv::put(txn, dbi, uint32_t(i), bytes, MDB_APPEND);
  LmdbEnv::commit(txn);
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
    entries = (*(*db)->core().storage_lock().try_lock())->chunk_table().size();
  }
  state.counters["file_bytes"] = double(folder_bytes(s.kdb.path()));
  state.counters["chunk_entries"] = double(entries);
}

void BM_OpenSqlite(benchmark::State& state) {
  const Stores& s = stores(uint64_t(state.range(0)));
  auto path = s.sqlite.file("bench.sqlite");
  for (auto _ : state) {
    SqliteFile db(path, SQLITE_OPEN_READWRITE);
    db.prepare("SELECT v FROM t WHERE id = 0");
  }
  state.counters["file_bytes"] = double(folder_bytes(s.sqlite.path()));
}

void BM_OpenLmdb(benchmark::State& state) {
  const Stores& s = stores(uint64_t(state.range(0)));
  for (auto _ : state) {
    LmdbEnv env(s.lmdb.path(), kLmdbMap);
    MDB_txn* txn = env.begin(MDB_RDONLY);
    LmdbEnv::main_dbi(txn, MDB_INTEGERKEY);
    mdb_txn_abort(txn);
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
