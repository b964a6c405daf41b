// Saving one changed setting: `KeyedStore::save` (merge, temporary file, fsync, rename, folder fsync) against a
// one-row SQLite REPLACE in its own transaction with synchronous=FULL, both in a fresh temporary folder on the
// same file system. Each iteration changes the value so that every save writes. p50 and p99 in microseconds:
//   build/kgui/kgui_bench --benchmark_filter=SettingSave

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kgui/platform/window_manage/keyed_store.h"

namespace kgui {
namespace {

std::filesystem::path fresh_dir() {
  char dir_template[] = "/tmp/knockrow_store_bench_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// Times each call of `save` and reports the percentiles; `save` answers false on failure.
template <class Save>
void time_saves(benchmark::State& state, Save save) {
  std::vector<double> us;
  int64_t round = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!save(std::to_string(1.0 + 0.05 * static_cast<double>(round++ % 20)))) {
      state.SkipWithError("save failed");
      return;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_SettingSaveKeyedStore(benchmark::State& state) {
  std::filesystem::path dir = fresh_dir();
  KeyedStore store = KeyedStore::load(dir / std::string(kUiPrefsFile));
  store.set(1, "\"Dark\"");
  time_saves(state, [&](std::string value) {
    store.set(0, std::move(value));
    return store.save().has_value();
  });
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SettingSaveKeyedStore)->Iterations(500);

void BM_SettingSaveSqlite(benchmark::State& state) {
  std::filesystem::path dir = fresh_dir();
  sqlite3* db = nullptr;
  sqlite3_stmt* replace = nullptr;
  bool ready = sqlite3_open((dir / "settings.db").c_str(), &db) == SQLITE_OK &&
               sqlite3_exec(db,
                            "PRAGMA synchronous=FULL; CREATE TABLE kv(key INTEGER PRIMARY KEY, value TEXT);"
                            "INSERT INTO kv VALUES(1, '\"Dark\"');",
                            nullptr, nullptr, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, "REPLACE INTO kv(key, value) VALUES(0, ?)", -1, &replace, nullptr) == SQLITE_OK;
  if (!ready) {
    state.SkipWithError(sqlite3_errmsg(db));
  } else {
    time_saves(state, [&](std::string value) {
      sqlite3_bind_text(replace, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
      bool done = sqlite3_step(replace) == SQLITE_DONE;
      sqlite3_reset(replace);
      return done;
    });
  }
  sqlite3_finalize(replace);
  sqlite3_close(db);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SettingSaveSqlite)->Iterations(500);

}  // namespace
}  // namespace kgui
