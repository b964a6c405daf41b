// Filtering a list of scene names with one search text, as the scene list does on every keystroke: with the
// built-in pinyin table, over 10,000 and 100,000 mixed Latin and Chinese names. fzf's filter mode runs the
// Latin queries on the same names as a peer (its time includes starting the process and reading the
// names; BM_FzfStartup measures that part alone). BM_PronSearch judges name after name on one thread as the
// unprepared path; BM_NameFilter filters a prepared list over six workers, as a keystroke after the first
// does (run the benchmark under `taskset -c 2-7` to give it six cores of its own); BM_NameFilterWorkers does the
// same with 1, 2, 4 and 6 workers.

#include <benchmark/benchmark.h>

#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "klib/utils/sequence_tools/graphemes.h"
#include "lookup_common/gui/name_filter.h"
#include "lookup_common/gui/pron_matcher.h"
#include "lookup_common/search_and_methods/column_provider.h"
#include "lookup_common/testing/fzf_peer.h"
#include "lookup_common/testing/map_provider.h"
#include "lookup_common/testing/scene_names.h"

namespace lookup_common {
namespace {

const char* const kQueries[] = {
    // Latin: the peer runs these too.
    "domino", "spiral", "tower 3", "chain run", "big fall", "cascade", "loop", "bridge 12", "wave", "stairs",
    // Pinyin, initials and Chinese.
    "beijing", "bj", "changcheng", "cc", "dongjing", "shanghai", "长城", "東京", "龙卷风", "xuanfeng"};
constexpr int kLatinQueries = 10;

const std::vector<std::string>& names(size_t count) {
  static std::vector<std::string> small = testing::make_scene_names(10000, 42, false),
                                  large = testing::make_scene_names(100000, 42, false);
  return count == 10000 ? small : large;
}

std::vector<std::unique_ptr<PronunciationProvider>> built_in() {
  std::vector<std::unique_ptr<PronunciationProvider>> providers;
  providers.push_back(std::make_unique<ColumnProvider>(ColumnProvider::built_in()));
  return providers;
}

// One query over the whole list: build the search, then judge every name.
void BM_PronSearch(benchmark::State& state) {
  const auto& list = names(static_cast<size_t>(state.range(0)));
  const char* query = kQueries[state.range(1)];
  size_t hits = 0;
  for (auto _ : state) {
    PronunciationMappedSearch search(PrepareRequest{}, built_in());
    std::string buf;
    (void)add_search_text(search, query, buf);
    PronSearcher searcher(std::move(search));
    hits = 0;
    for (const auto& name : list) hits += testing::run_now(searcher.judge(name)) > 0;
  }
  state.SetLabel(std::string(query) + ", hits " + std::to_string(hits));
}

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One keystroke over a prepared list: the list was prepared by an earlier query with the same settings.
void filter_keystrokes(benchmark::State& state, size_t workers) {
  const auto& list = names(static_cast<size_t>(state.range(0)));
  const char* query = kQueries[state.range(1)];
  klib::Runtime rt({.worker_threads = workers});
  NameFilter filter(list, PrepareRequest{}, built_in);
  size_t hits = rt.block_on(filter.filter(rt, query))->hits.size();
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) hits = rt.block_on(filter.filter(rt, query))->hits.size();
  // The workers' time too, which the benchmark's own CPU figure (the calling thread's) leaves out.
  state.counters["cpu_ms"] = (process_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
  size_t name_bytes = 0;
  for (const auto& n : list) name_bytes += n.size();
  state.counters["prepared_x"] = static_cast<double>(filter.prepared_bytes()) / static_cast<double>(name_bytes);
  state.SetLabel(std::string(query) + ", hits " + std::to_string(hits));
}

void BM_NameFilter(benchmark::State& state) { filter_keystrokes(state, 6); }

// The same with 1, 2, 4 and 6 workers, for how a keystroke scales.
void BM_NameFilterWorkers(benchmark::State& state) { filter_keystrokes(state, static_cast<size_t>(state.range(2))); }

const std::string& names_file(size_t count) {
  static std::string paths[2];
  std::string& path = paths[count == 10000 ? 0 : 1];
  if (path.empty()) {
    path = testing::write_names_file(names(count), "/tmp/knockrow_bench_names_" + std::to_string(count) + ".txt");
  }
  return path;
}

void BM_Fzf(benchmark::State& state) {
  const std::string& input = names_file(static_cast<size_t>(state.range(0)));
  const char* query = kQueries[state.range(1)];
  size_t hits = 0;
  for (auto _ : state) hits = testing::run_fzf(query, input);
  state.SetLabel(std::string(query) + ", hits " + std::to_string(hits));
}

void BM_FzfStartup(benchmark::State& state) {
  for (auto _ : state) testing::run_fzf("x", "/dev/null");
}

void queries(benchmark::internal::Benchmark* b, int count) {
  for (int64_t n : {10000, 100000}) {
    for (int q = 0; q < count; ++q) b->Args({n, q});
  }
}

BENCHMARK(BM_PronSearch)->Apply([](auto* b) { queries(b, std::size(kQueries)); }) -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameFilter)
    ->Apply([](auto* b) { queries(b, std::size(kQueries)); }) -> Unit(benchmark::kMillisecond) -> UseRealTime();
BENCHMARK(BM_NameFilterWorkers)
    ->ArgsProduct({{10000, 100000}, {1, 10}, {1, 2, 4, 6}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Fzf)->Apply([](auto* b) { queries(b, kLatinQueries); }) -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_FzfStartup)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lookup_common
