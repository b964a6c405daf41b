// The B-tree map against LMDB (MDB_INTEGERKEY) and SQLite (a WITHOUT ROWID table), with std::map as the
// in-memory ceiling, on u64 keys with u64 values:
//
//   insert/random, insert/sequential: 1,000,000 inserts, committed every 10,000 (no engine syncs per
//       commit: kdb syncs when its write cache passes its threshold, LMDB runs with MDB_NOSYNC and SQLite
//       with synchronous=OFF in WAL mode); counter bytes_per_entry is the size of the store's files.
//   get: 100,000 random lookups in a store of 1,000,000 random keys.
//   scan: every entry of that store in key order (kdb steps without awaiting while no read has to wait).
//   range_delete: 100 ranges of 1/10,000 of the key space each (about 100 entries), committed every 10 ranges.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "kdb/db_collections/db_btree_map/db_const_size_btree_map.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/testing/bench_peers.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"

namespace btree_map_bench {
namespace {

constexpr uint64_t kEntries = 1'000'000;
constexpr uint64_t kBatch = 10'000;
constexpr uint64_t kGets = 100'000;
constexpr uint64_t kRanges = 100;

using kdb::testing::folder_bytes;
using kdb::testing::LmdbEnv;
using kdb::testing::must;
using kdb::testing::run;
using kdb::testing::SqliteFile;

std::vector<uint64_t> keys(bool sequential) {
  std::vector<uint64_t> k(kEntries);
  std::mt19937_64 rng(42);
  for (uint64_t i = 0; i < kEntries; ++i) k[i] = sequential ? i : rng();
  return k;
}

// Every engine behind the same five steps.
struct Kdb {
  using Map = kdb::DBConstSizeBTreeMap<uint64_t, uint64_t>;
  kdb::testing::TempDir dir;
  std::shared_ptr<kdb::DB> db;
  std::optional<kdb::DBContextWrite> txn;
  std::optional<kdb::DBContextWriteLocked> locked;
  std::optional<Map::Raw> map;
  std::optional<kdb::BTreeMapEditor> ed;

  Kdb() {
    auto created = run(kdb::DB::create(kdb::DBOptions{}, dir.file("bench.db")));
    must(created);
    db = *created;
    begin();
    auto box = run(kdb::DBContextWrite::create_box(*locked, 0));
    must(box);
    auto m = run(Map::create(*locked, kdb::DBBox(*box), 256, true));
    must(m);
    map.emplace(std::move(*m));
    ed.emplace(run(map->editor(*locked)).value());
  }
  ~Kdb() {
    ed.reset();
    locked.reset();
    if (txn) (void)run(kdb::DBContextWrite::commit(std::move(*txn)));
  }
  void begin() {
    txn.emplace(run(db->context()));
    locked.emplace(run(txn->lock()));
  }
  void commit() {
    must(run(ed->flush(*locked)));
    locked.reset();
    must(run(kdb::DBContextWrite::commit(std::move(*txn))));
    begin();
  }
  void put(uint64_t k) { must(run(ed->insert(*locked, {k, 0, 0}, k))); }
  bool get(uint64_t k) {
    auto r = run(ed->get(*locked, {k, 0, 0}));
    must(r);
    return r->has_value();
  }
  uint64_t scan() {
    uint64_t n = 0;
    auto first = run(ed->seek_first(*locked));
    must(first);
    if (!*first) return 0;
    for (;;) {
      ++n;
      // The cursor steps without a round trip through the runtime unless a read would have to wait.
      auto more = ed->next_now(*locked);
      if (!more) more = run(ed->next(*locked));
      must(*more);
      if (!**more) return n;
    }
  }
  void remove(uint64_t a, uint64_t b) {
    must(run(ed->remove_range(*locked, kdb::TreeEntry::search_key({a, 0, 0}), kdb::TreeEntry::search_key({b, 0, 0}))));
  }
  uint64_t bytes() {
    must(run(kdb::DBContextWrite::commit_and_sync(*locked)));
    return folder_bytes(dir.path());
  }
};

struct Lmdb {
  kdb::testing::TempDir dir;
  LmdbEnv env{dir.path(), size_t{1} << 32, MDB_NOSYNC};
  MDB_txn* txn = env.begin();
  MDB_dbi dbi = LmdbEnv::main_dbi(txn, MDB_INTEGERKEY);

  ~Lmdb() { LmdbEnv::commit(txn); }
  void commit() {
    LmdbEnv::commit(txn);
    txn = env.begin();
  }
  void put(uint64_t k) { LmdbEnv::put(txn, dbi, k, k); }
  bool get(uint64_t k) {
    MDB_val key = kdb::testing::mdb_val(k), val;
    return mdb_get(txn, dbi, &key, &val) == 0;
  }
  uint64_t scan() {
    MDB_cursor* c;
    mdb_cursor_open(txn, dbi, &c);
    MDB_val key, val;
    uint64_t n = 0;
    for (int rc = mdb_cursor_get(c, &key, &val, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &key, &val, MDB_NEXT)) ++n;
    mdb_cursor_close(c);
    return n;
  }
  void remove(uint64_t a, uint64_t b) {
    MDB_cursor* c;
    mdb_cursor_open(txn, dbi, &c);
    MDB_val key = kdb::testing::mdb_val(a), val;
    for (int rc = mdb_cursor_get(c, &key, &val, MDB_SET_RANGE); rc == 0 && *static_cast<uint64_t*>(key.mv_data) <= b;
         rc = mdb_cursor_get(c, &key, &val, MDB_GET_CURRENT)) {
      mdb_cursor_del(c, 0);
    }
    mdb_cursor_close(c);
  }
  uint64_t bytes() {
    commit();
    mdb_env_sync(env.get(), 1);
    return folder_bytes(dir.path());
  }
};

struct Sqlite {
  kdb::testing::TempDir dir;
  SqliteFile db{dir.file("bench.sqlite")};
  sqlite3_stmt *put_ = nullptr, *get_ = nullptr, *scan_ = nullptr, *del_ = nullptr;

  Sqlite() {
    db.wal(kdb::testing::SqliteSync::kOff);
    db.exec("CREATE TABLE m (k INTEGER PRIMARY KEY, v INTEGER) WITHOUT ROWID");
    put_ = db.prepare("INSERT OR REPLACE INTO m VALUES (?, ?)");
    get_ = db.prepare("SELECT v FROM m WHERE k = ?");
    scan_ = db.prepare("SELECT k FROM m ORDER BY k");
    del_ = db.prepare("DELETE FROM m WHERE k BETWEEN ? AND ?");
    db.begin();
  }
  ~Sqlite() { db.commit(); }
  // SQLite's integers are signed: keys are stored shifted so that they order as unsigned numbers.
  static int64_t sk(uint64_t k) { return int64_t(k ^ (uint64_t{1} << 63)); }
  void commit() {
    db.commit();
    db.begin();
  }
  void put(uint64_t k) { db.step(put_, sk(k), int64_t(k)); }
  bool get(uint64_t k) {
    sqlite3_bind_int64(get_, 1, sk(k));
    bool found = sqlite3_step(get_) == SQLITE_ROW;
    sqlite3_reset(get_);
    return found;
  }
  uint64_t scan() {
    uint64_t n = 0;
    while (sqlite3_step(scan_) == SQLITE_ROW) ++n;
    sqlite3_reset(scan_);
    return n;
  }
  void remove(uint64_t a, uint64_t b) { db.step(del_, sk(a), sk(b)); }
  uint64_t bytes() {
    commit();
    db.checkpoint();
    return folder_bytes(dir.path());
  }
};

struct StdMap {
  std::map<uint64_t, uint64_t> m;
  void commit() {}
  void put(uint64_t k) { m[k] = k; }
  bool get(uint64_t k) { return m.contains(k); }
  uint64_t scan() {
    uint64_t n = 0;
    for (auto it = m.begin(); it != m.end(); ++it) ++n;
    return n;
  }
  void remove(uint64_t a, uint64_t b) { m.erase(m.lower_bound(a), m.upper_bound(b)); }
  uint64_t bytes() { return 0; }
};

template <class E>
void fill(E& e, const std::vector<uint64_t>& k) {
  for (uint64_t i = 0; i < k.size(); ++i) {
    e.put(k[i]);
    if ((i + 1) % kBatch == 0) e.commit();
  }
  e.commit();
}

template <class E>
void BM_Insert(benchmark::State& state) {
  const auto k = keys(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    auto e = std::make_unique<E>();
    state.ResumeTiming();
    fill(*e, k);
    state.PauseTiming();
    state.counters["bytes_per_entry"] = double(e->bytes()) / double(kEntries);
    e.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kEntries));
}

// One filled store per engine, shared by the reading steps.
template <class E>
E& filled() {
  // Kept to the end of the process: a store closed during static destruction would outlive its runtime.
  static E* e = [] {
    auto* made = new E();
    fill(*made, keys(false));
    return made;
  }();
  // Its folder still goes at exit (tens of megabytes a run otherwise): the names go, the open files stay
  // readable until the process ends.
  if constexpr (requires { e->dir; }) {
    struct Removed {
      std::filesystem::path path;
      ~Removed() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
      }
    };
    static const Removed removed{e->dir.path()};
  }
  return *e;
}

template <class E>
void BM_Get(benchmark::State& state) {
  E& e = filled<E>();
  const auto k = keys(false);
  std::mt19937_64 rng(7);
  uint64_t hits = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < kGets; ++i) hits += e.get(i % 2 ? k[rng() % kEntries] : rng());
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(int64_t(state.iterations() * kGets));
}

template <class E>
void BM_Scan(benchmark::State& state) {
  E& e = filled<E>();
  uint64_t n = 0;
  for (auto _ : state) n += e.scan();
  state.SetItemsProcessed(int64_t(n));
}

template <class E>
void BM_RangeDelete(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto e = std::make_unique<E>();
    fill(*e, keys(false));
    state.ResumeTiming();
    const uint64_t step = ~uint64_t{0} / kRanges;
    for (uint64_t r = 0; r < kRanges; ++r) {
      e->remove(r * step, r * step + step / 100);
      if ((r + 1) % 10 == 0) e->commit();
    }
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kRanges));
}

#define K_ENGINES(BM, ...)                                                                                       \
  BENCHMARK_TEMPLATE(BM, Kdb)->Name(#BM "/kdb") __VA_ARGS__->Unit(benchmark::kMillisecond)->Iterations(1);       \
  BENCHMARK_TEMPLATE(BM, Lmdb)->Name(#BM "/lmdb") __VA_ARGS__->Unit(benchmark::kMillisecond)->Iterations(1);     \
  BENCHMARK_TEMPLATE(BM, Sqlite)->Name(#BM "/sqlite") __VA_ARGS__->Unit(benchmark::kMillisecond)->Iterations(1); \
  BENCHMARK_TEMPLATE(BM, StdMap)->Name(#BM "/std_map") __VA_ARGS__->Unit(benchmark::kMillisecond)->Iterations(1)

K_ENGINES(BM_Insert, ->Arg(0)->Arg(1));
K_ENGINES(BM_Get);
K_ENGINES(BM_Scan);
K_ENGINES(BM_RangeDelete);

#undef K_ENGINES

}  // namespace
}  // namespace btree_map_bench
