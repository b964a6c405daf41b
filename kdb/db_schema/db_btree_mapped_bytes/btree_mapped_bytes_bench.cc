// Durable blob writes under keys, the thumbnail cache's work: kdb's B-tree mapped bytes against SQLite (WAL,
// synchronous=FULL, INSERT OR REPLACE into a table of BLOBs keyed by the id) and LMDB (default, durable
// flags), in files under the temporary folder.
//
// Each store is filled with 2,000 keys (not timed), then runs one stream of 1,000 operations, the same for all
// three: three in four replace the blob of an existing key, one in four adds a new key. Blobs are 1 to 64
// KiB, their sizes spread evenly on a log scale, of bytes that do not compress (as PNG images). Every
// operation is its own transaction and is durable before the next begins:
//   kdb:    a write transaction, put through the joint editor, the editor committed, then the transaction
//           committed and synced, with the cache's settings and background jobs;
//   SQLite: BEGIN, INSERT OR REPLACE, COMMIT;
//   LMDB:   a write transaction with one mdb_put, committed.
//
// Counters: p50_ms and p99_ms, the latency of one operation (steady clock around each); items_per_second
// (operations) and bytes_per_second (blob bytes written), over the whole stream; fsyncs_per_op (fsync,
// fdatasync and msync calls) and bytes_written_per_op (what the process sent to storage).
//
//   kdb_bench --benchmark_filter=KeyedBlobs

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "kdb/db_context/db_context_write.h"
#include "kdb/db_core.h"
#include "kdb/db_schema/db_btree_mapped_bytes/btree_mapped_bytes.h"
#include "kdb/db_schema/db_btree_mapped_bytes/thumbnail_id.h"
#include "kdb/testing/bench_peers.h"
#include "kdb/testing/durable_counts.h"
#include "kdb/testing/durable_txn.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"

namespace mapped_bytes_bench {
namespace {

using kdb::testing::LmdbEnv;
using kdb::testing::must;
using kdb::testing::run;
using kdb::testing::SqliteFile;

constexpr size_t kPrefill = 2'000;
constexpr size_t kOps = 1'000;
constexpr size_t kMinBlob = 1 << 10;
constexpr size_t kMaxBlob = 64 << 10;

using Key = std::array<uint8_t, 18>;

// The stored form of a thumbnail key for the peers: kind, then the scene id's two parts, big-endian, so that
// byte order is key order.
Key key_bytes(const kdb::ThumbnailId& id) {
  Key k{};
  uint16_t kind = __builtin_bswap16(id.kind);
  uint64_t time = __builtin_bswap64(id.scene_id.time), rand = __builtin_bswap64(id.scene_id.rand);
  std::memcpy(k.data(), &kind, 2);
  std::memcpy(k.data() + 2, &time, 8);
  std::memcpy(k.data() + 10, &rand, 8);
  return k;
}

struct Op {
  kdb::ThumbnailId id;
  std::span<const uint8_t> blob;
};

// The prefill and the stream: scene ids made in time order, as scenes are created.
struct Work {
  kdb::testing::LogSizedRows blobs{kdb::testing::random_bytes(4 << 20, 5), kMinBlob, kMaxBlob};
  std::vector<Op> prefill, stream;

  Work() {
    std::mt19937_64 rng(42);
    std::vector<kdb::ThumbnailId> ids;
    auto next_id = [&] {
      ids.push_back({klib::IdV1{1'700'000'000'000 + ids.size() * 1000, rng()}, 0});
      return ids.back();
    };
    for (size_t i = 0; i < kPrefill; ++i) prefill.push_back({next_id(), blobs.row(rng)});
    for (size_t i = 0; i < kOps; ++i) {
      bool replace = rng() % 4 != 0;
      kdb::ThumbnailId id = replace ? ids[rng() % ids.size()] : next_id();
      stream.push_back({id, blobs.row(rng)});
    }
  }
};

const Work& work() {
  static const Work w;
  return w;
}

struct Kdb {
  using Thumbs = kdb::BTreeMappedBytes<kdb::ThumbnailId>;
  kdb::testing::TempDir dir;
  std::shared_ptr<kdb::DB> db = run(kdb::DB::create(kdb::DBOptions(), dir.file("cache.db"))).value();
  std::optional<Thumbs> thumbs;

  // The thumbnail cache's settings: the root's child 0, 4096-byte map nodes, a Snappy-framed list of 4096-byte
  // blocks.
  Kdb() {
    kdb::testing::durable_txn(*db, [&](kdb::DBContextWriteLocked& l) -> klib::Future<void> {
      kdb::BytesListCfg cfg{.block_size = 4096,
                            .fill_ratio = 0.2f,
                            .pos_scale = 3,
                            .method = klib::CompressMethod::SnappyFrame,
                            .level = 0};
      auto made = co_await Thumbs::open_or_create(l, db->core().schema()->schema.root(), 0, 4096, cfg);
      must(made);
      thumbs.emplace(std::move(*made));
    });
  }
  // One transaction: `ops` put through one editor, committed and synced.
  void durable(std::span<const Op> ops) {
    kdb::testing::durable_txn(*db, [&](kdb::DBContextWriteLocked& l) -> klib::Future<void> {
      auto ed = co_await thumbs->editor(l);
      must(ed);
      for (const Op& op : ops) must(co_await Thumbs::put(*ed, op.id, op.blob, l));
      must(co_await Thumbs::commit(std::move(*ed), l));
    });
  }
};

struct Sqlite {
  kdb::testing::TempDir dir;
  SqliteFile db{dir.file("cache.sqlite")};
  sqlite3_stmt* put = nullptr;

  Sqlite() {
    db.wal(kdb::testing::SqliteSync::kFull);
    db.exec("CREATE TABLE thumbs (id BLOB PRIMARY KEY, data BLOB NOT NULL)");
    put = db.prepare("INSERT OR REPLACE INTO thumbs (id, data) VALUES (?, ?)");
  }
  void durable(std::span<const Op> ops) {
    db.begin();
    for (const Op& op : ops) db.step(put, key_bytes(op.id), op.blob);
    db.commit();
  }
};

struct Lmdb {
  kdb::testing::TempDir dir;
  LmdbEnv env{dir.path(), size_t{1} << 32};
  MDB_dbi dbi = 0;

  Lmdb() {
    MDB_txn* txn = env.begin();
    dbi = LmdbEnv::main_dbi(txn, 0);
    LmdbEnv::commit(txn);
  }
  void durable(std::span<const Op> ops) {
    MDB_txn* txn = env.begin();
    for (const Op& op : ops) LmdbEnv::put(txn, dbi, key_bytes(op.id), op.blob);
    LmdbEnv::commit(txn);
  }
};

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class E>
void KeyedBlobs(benchmark::State& state) {
  const Work& w = work();
  std::vector<std::chrono::steady_clock::duration> took(w.stream.size());
  uint64_t bytes = 0;
  for (const Op& op : w.stream) bytes += op.blob.size();
  kdb::testing::DurableCounts before, after;
  for (auto _ : state) {
    state.PauseTiming();
    auto e = std::make_unique<E>();
    e->durable(w.prefill);
    before = kdb::testing::durable_counts();
    state.ResumeTiming();
    for (size_t i = 0; i < w.stream.size(); ++i) {
      auto start = std::chrono::steady_clock::now();
      e->durable(std::span(&w.stream[i], 1));
      took[i] = std::chrono::steady_clock::now() - start;
    }
    state.PauseTiming();
    after = kdb::testing::durable_counts();
    e.reset();
    state.ResumeTiming();
  }
  std::sort(took.begin(), took.end());
  state.counters["p50_ms"] = ms(took[took.size() / 2]);
  state.counters["p99_ms"] = ms(took[size_t(std::ceil(0.99 * double(took.size()))) - 1]);
  state.counters["fsyncs_per_op"] = double(after.syncs - before.syncs) / double(w.stream.size());
  state.counters["bytes_written_per_op"] = double(after.bytes_written - before.bytes_written) / double(w.stream.size());
  state.SetItemsProcessed(int64_t(state.iterations() * w.stream.size()));
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

#define K_ENGINE(E, name)             \
  BENCHMARK_TEMPLATE(KeyedBlobs, E)   \
      ->Name("KeyedBlobs/" name)      \
      ->Iterations(1)                 \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()
K_ENGINE(Kdb, "kdb");
K_ENGINE(Sqlite, "sqlite");
K_ENGINE(Lmdb, "lmdb");

#undef K_ENGINE

}  // namespace
}  // namespace mapped_bytes_bench
