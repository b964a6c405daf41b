// Giving back the space of deleted data: kdb's maintenance against SQLite's VACUUM on the same logical
// data. Boxes (rows) of mixed sizes fill the file, three in five are deleted, then each store shrinks its
// file. The argument is the size of the data in MiB; the counters give the file sizes.
//
//   kdb_bench --benchmark_filter=Compact

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "kdb/testing/bench_peers.h"
#include "kdb/testing/pattern_boxes.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"
#include "klib/task/task.h"

namespace {

using kdb::testing::check;
using kdb::testing::run;
using kdb::testing::SqliteFile;

// Lengths cycling through small records and large blobs, `mib` MiB in all.
std::vector<uint64_t> lengths(int64_t mib) {
  const uint64_t cycle[] = {100, 1500, 20000, 150000, 1000000};
  std::vector<uint64_t> lens;
  for (uint64_t total = 0, i = 0; total < uint64_t(mib) << 20; ++i) {
    lens.push_back(cycle[i % 5]);
    total += lens.back();
  }
  return lens;
}

// Three in five go, in runs spread over the whole file.
bool deleted(size_t i) { return (i / 5) % 5 < 3; }

double mib(uint64_t bytes) { return double(bytes) / double(1 << 20); }

void BM_Compact_kdb(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    kdb::testing::TempDir dir;
    auto path = dir.file("bench.kdb");
    auto db = run(kdb::DB::create(kdb::testing::quiet_options(), path)).value();
    std::vector<uint64_t> lens = lengths(state.range(0));
    std::vector<uint32_t> gone;
    // Committed in slices of about 16 MiB, as an application would.
    for (size_t at = 0; at < lens.size();) {
      std::vector<uint64_t> slice;
      for (uint64_t bytes = 0; at < lens.size() && bytes < (16 << 20); ++at) {
        slice.push_back(lens[at]);
        bytes += lens[at];
      }
      auto ids = run(kdb::testing::create_pattern_boxes(db, slice));
      check(ids.has_value(), "create boxes");
      for (size_t k = 0; k < ids->size(); ++k) {
        if (deleted(at - ids->size() + k)) gone.push_back((*ids)[k]);
      }
    }
    check(run(kdb::testing::remove_pattern_boxes(db, gone)).has_value(), "remove boxes");
    check(run(db->flush()).has_value(), "flush");
    uint64_t before = std::filesystem::file_size(path);
    state.ResumeTiming();

    // What the maintenance task does, without its pauses: calls until one frees nothing.
    int calls = 0;
    for (;;) {
      auto freed = run(db->maintain());
      check(freed.has_value(), "maintain");
      ++calls;
      if (*freed == 0) break;
    }

    state.PauseTiming();
    state.counters["file_mib_before"] = mib(before);
    state.counters["file_mib_after"] = mib(std::filesystem::file_size(path));
    state.counters["maintain_calls"] = calls;
    db.reset();
    state.ResumeTiming();
  }
}

void BM_Compact_sqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    kdb::testing::TempDir dir;
    auto path = dir.file("bench.sqlite");
    auto db = std::make_unique<SqliteFile>(path);
    db->wal(kdb::testing::SqliteSync::kFull);
    db->exec("CREATE TABLE boxes (id INTEGER PRIMARY KEY, data BLOB)");
    sqlite3_stmt* put = db->prepare("INSERT INTO boxes VALUES (?, ?)");
    std::vector<uint64_t> lens = lengths(state.range(0));
    std::vector<uint8_t> bytes;
    db->begin();
    for (size_t i = 0; i < lens.size(); ++i) {
      bytes.resize(lens[i]);
      for (uint64_t p = 0; p < lens[i]; ++p) bytes[p] = kdb::testing::pattern_byte(uint32_t(i), p);
      db->step(put, int64_t(i), bytes);
    }
    db->commit();
    sqlite3_stmt* del = db->prepare("DELETE FROM boxes WHERE id = ?");
    db->begin();
    for (size_t i = 0; i < lens.size(); ++i) {
      if (deleted(i)) db->step(del, int64_t(i));
    }
    db->commit();
    db->checkpoint();
    uint64_t before = std::filesystem::file_size(path);
    state.ResumeTiming();

    db->exec("VACUUM");
    db->checkpoint();

    state.PauseTiming();
    state.counters["file_mib_before"] = mib(before);
    state.counters["file_mib_after"] = mib(std::filesystem::file_size(path));
    db.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_Compact_kdb)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Compact_sqlite)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
