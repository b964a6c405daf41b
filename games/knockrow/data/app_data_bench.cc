// The game's two stores against SQLite (write-ahead log, synchronous=FULL) holding the same bytes as BLOB
// rows, in fresh temporary folders:
//   - the home view's load: every scene of a store of 1,000 scenes of 200 tiles, decoded (AppData::all_scenes
//     against a SELECT of every row, decoded the same way);
//   - the thumbnail cache: a 440 x 440 PNG record stored durably (ThumbnailCache::put then flush, against a
//     REPLACE in its own transaction) and read back (get against a SELECT by key). Each put replaces an
//     id's record with a picture rendered anew, as after an edit of its scene: its bytes differ throughout.
// Counters: the folder's bytes after the work; for the thumbnail cache the flushes (fsync, fdatasync, msync) per
// stored record and the milliseconds spent inside them.
//   build/games/knockrow/knockrow_bench --benchmark_filter='SceneStore|ThumbnailStore'

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <filesystem>

#include "games/knockrow/cache_data/thumbnail_cache.h"
#include "games/knockrow/data/app_data.h"
#include "games/knockrow/testing/scenes.h"
#include "games/knockrow/types/scene_layout_record.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_apply.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/testing/bench_peers.h"
#include "kdb/testing/durable_counts.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"
#include "klib/tools/image_tools.h"

namespace knockrow {
namespace {

using kdb::testing::must;
using kdb::testing::run;

constexpr int kScenes = 1000;
constexpr int kTiles = 200;
constexpr uint32_t kSide = 440;

std::vector<std::vector<uint8_t>> scene_rows() {
  std::vector<std::vector<uint8_t>> rows;
  for (int i = 0; i < kScenes; ++i) {
    SceneLayout scene = testing::spiral_scene(kTiles, 0.035f + 0.0001f * static_cast<float>(i), 0.1f);
    scene.id = klib::IdV1{static_cast<uint64_t>(i), 1};
    scene.name = "Scene " + std::to_string(i);
    rows.push_back(serialize_scene_layout(scene));
  }
  return rows;
}

// A thumbnail-like picture: smooth shading with rings and a little grain, so that it compresses as a rendered
// scene does. Each `take` moves the rings' centre.
ThumbnailRecord thumbnail(int take) {
  std::vector<uint8_t> px(kSide * kSide * 4);
  uint32_t grain = 1;
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      grain = grain * 1664525u + 1013904223u;
      float d = std::hypot(float(x) - 220.0f - float(take), float(y) - 200.0f);
      uint8_t ring = static_cast<uint8_t>(128 + 100 * std::sin(d / 9.0f));
      uint8_t* p = &px[(y * kSide + x) * 4];
      p[0] = static_cast<uint8_t>(ring + (grain >> 29));
      p[1] = static_cast<uint8_t>(x * 255 / kSide);
      p[2] = static_cast<uint8_t>(y * 255 / kSide);
      p[3] = 255;
    }
  }
  auto png = klib::encode_rgba_png(kSide, px);
  if (!png) kdb::testing::bench_fail("encode_rgba_png failed");
  return ThumbnailRecord{uint64_t(take), 1, kSide, kSide, std::move(*png)};
}

void set_folder_bytes(benchmark::State& state, const std::filesystem::path& dir) {
  state.counters["folder_bytes"] = static_cast<double>(kdb::testing::folder_bytes(dir));
}

void set_flushes_per_put(benchmark::State& state, const kdb::testing::DurableCounts& before) {
  const kdb::testing::DurableCounts after = kdb::testing::durable_counts();
  const double puts = static_cast<double>(state.iterations());
  state.counters["flushes_per_put"] = static_cast<double>(after.syncs - before.syncs) / puts;
  state.counters["flush_ms_per_put"] = static_cast<double>(after.sync_ns - before.sync_ns) / 1e6 / puts;
}

void BM_SceneStoreLoad_Kdb(benchmark::State& state) {
  kdb::testing::TempDir dir;
  auto db = run(kdb::DB::create(kdb::DBOptions{}, dir.file("prefs.kd")));
  must(db);
  auto data = run(AppData::open_in(*db));
  if (!data) kdb::testing::bench_fail(data.error().text());
  auto pushed = run([&]() -> klib::Future<kdb::DBResult<void>> {
    kdb::DBContextWrite txn = co_await (*db)->context();
    {
      auto ctx = co_await txn.lock();
      auto ed = co_await data->scene_rows.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      for (const auto& row : scene_rows()) {
        if (auto p = co_await ed->push(ctx, row); !p) co_return std::unexpected(p.error());
      }
      if (auto a = co_await kdb::apply(std::move(*ed), ctx); !a) co_return a;
    }
    co_return co_await kdb::DBContextWrite::commit(std::move(txn));
  }());
  must(pushed);
  must(run((*db)->flush()));
  for (auto _ : state) {
    auto rows = run(data->all_scenes());
    if (!rows || rows->scenes.size() != kScenes) kdb::testing::bench_fail("all_scenes");
    benchmark::DoNotOptimize(rows);
  }
  set_folder_bytes(state, dir.path());
}
BENCHMARK(BM_SceneStoreLoad_Kdb)->Unit(benchmark::kMillisecond);

void BM_SceneStoreLoad_Sqlite(benchmark::State& state) {
  kdb::testing::TempDir dir;
  kdb::testing::SqliteFile db(dir.file("scenes.sqlite"));
  db.wal(kdb::testing::SqliteSync::kFull);
  db.exec("CREATE TABLE scenes(id INTEGER PRIMARY KEY, data BLOB)");
  sqlite3_stmt* insert = db.prepare("INSERT INTO scenes(id, data) VALUES(?, ?)");
  db.begin();
  int64_t id = 0;
  for (const auto& row : scene_rows()) db.step(insert, id++, std::span<const uint8_t>(row));
  db.commit();
  db.checkpoint();
  sqlite3_stmt* select = db.prepare("SELECT id, data FROM scenes ORDER BY id");
  for (auto _ : state) {
    std::vector<SceneListEntry> scenes;
    while (sqlite3_step(select) == SQLITE_ROW) {
      auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(select, 1));
      auto scene = deserialize_scene_layout({p, static_cast<size_t>(sqlite3_column_bytes(select, 1))});
      if (!scene) kdb::testing::bench_fail("decode");
      scenes.push_back(SceneListEntry{static_cast<uint64_t>(sqlite3_column_int64(select, 0)), std::move(*scene)});
    }
    sqlite3_reset(select);
    if (scenes.size() != kScenes) kdb::testing::bench_fail("select");
    benchmark::DoNotOptimize(scenes);
  }
  set_folder_bytes(state, dir.path());
}
BENCHMARK(BM_SceneStoreLoad_Sqlite)->Unit(benchmark::kMillisecond);

kdb::ThumbnailId thumb(int64_t n) { return kdb::ThumbnailId{klib::IdV1{static_cast<uint64_t>(n % 64), 3}, 0}; }

// Each iteration stores a record under one of 64 ids, durably, then reads another one back.
void BM_ThumbnailStore_Kdb(benchmark::State& state) {
  kdb::testing::TempDir dir;
  ThumbnailCacheCell cell([&]() -> GameResult<std::filesystem::path> { return dir.file("cache.db"); },
                          kdb::posix_file_system());
  auto cache = run(cell.open());
  if (!cache) kdb::testing::bench_fail(cache.error().text());
  const std::array<ThumbnailRecord, 2> records{thumbnail(0), thumbnail(1)};
  int64_t n = 0;
  const kdb::testing::DurableCounts syncs_before = kdb::testing::durable_counts();
  for (auto _ : state) {
    const ThumbnailRecord& record = records[(n / 64) % 2];
    if (!run((*cache)->put(thumb(n), record)) || !run((*cache)->flush())) kdb::testing::bench_fail("put");
    auto got = run((*cache)->get(thumb(n / 2)));
    if (!got || !*got) kdb::testing::bench_fail("get");
    benchmark::DoNotOptimize(got);
    ++n;
  }
  set_flushes_per_put(state, syncs_before);
  state.counters["png_bytes"] = static_cast<double>(records[0].data.size());
  set_folder_bytes(state, dir.path());
}
BENCHMARK(BM_ThumbnailStore_Kdb)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ThumbnailStore_Sqlite(benchmark::State& state) {
  kdb::testing::TempDir dir;
  kdb::testing::SqliteFile db(dir.file("cache.sqlite"));
  db.wal(kdb::testing::SqliteSync::kFull);
  db.exec("CREATE TABLE thumbs(scene INTEGER PRIMARY KEY, data BLOB)");
  sqlite3_stmt* replace = db.prepare("REPLACE INTO thumbs(scene, data) VALUES(?, ?)");
  sqlite3_stmt* select = db.prepare("SELECT data FROM thumbs WHERE scene = ?");
  const std::array<std::vector<uint8_t>, 2> rows{serialize_thumbnail_record(thumbnail(0)),
                                                 serialize_thumbnail_record(thumbnail(1))};
  int64_t n = 0;
  const kdb::testing::DurableCounts syncs_before = kdb::testing::durable_counts();
  for (auto _ : state) {
    db.step(replace, n % 64, std::span<const uint8_t>(rows[(n / 64) % 2]));
    sqlite3_bind_int64(select, 1, (n / 2) % 64);
    if (sqlite3_step(select) != SQLITE_ROW) kdb::testing::bench_fail("select");
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(select, 0));
    auto got = deserialize_thumbnail_record({p, static_cast<size_t>(sqlite3_column_bytes(select, 0))});
    if (!got) kdb::testing::bench_fail("decode");
    benchmark::DoNotOptimize(got);
    sqlite3_reset(select);
    ++n;
  }
  set_flushes_per_put(state, syncs_before);
  set_folder_bytes(state, dir.path());
}
BENCHMARK(BM_ThumbnailStore_Sqlite)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace knockrow
