// Filtering a list of scene names with one search text, as the scene list does on every keystroke: with the
// built-in pinyin table, over 10,000 and 100,000 mixed Latin and Chinese names. fzf's filter mode runs the
// Latin queries on the same names as a peer (its time includes starting the process and reading the
// names; BM_FzfStartup measures that part alone).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "klib/utils/sequence_tools/graphemes.h"
#include "lookup_common/gui/pron_matcher.h"
#include "lookup_common/search_and_methods/column_provider.h"
#include "lookup_common/testing/map_provider.h"

namespace lookup_common {
namespace {

const char* const kQueries[] = {
    // Latin: the peer runs these too.
    "domino", "spiral", "tower 3", "chain run", "big fall", "cascade", "loop", "bridge 12", "wave", "stairs",
    // Pinyin, initials and Chinese.
    "beijing", "bj", "changcheng", "cc", "dongjing", "shanghai", "长城", "東京", "龙卷风", "xuanfeng"};
constexpr int kLatinQueries = 10;

std::vector<std::string> make_names(size_t count) {
  static const char* const words[] = {"Domino", "Spiral", "Tower", "Chain", "Run", "Big", "Fall", "Cascade",
                                      "Loop", "Bridge", "Wave", "Stairs", "Twist", "Ramp", "Circle", "Test",
                                      "Final", "Demo", "Rainbow", "Maze", "Split", "Cross", "Long", "Fast"};
  static const char* const cjk[] = {"北京", "上海", "长城", "東京", "龙卷风", "旋风", "多米诺", "螺旋", "高塔",
                                    "连锁", "瀑布", "彩虹", "迷宫", "桥", "波浪", "阶梯", "测试", "最终", "大",
                                    "小", "快", "慢", "圆", "方", "重庆", "广州", "香港", "台北", "风车", "火车"};
  std::mt19937 rng(42);
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string name;
    const int kind = static_cast<int>(rng() % 10);  // 5 Latin, 3 Chinese, 2 mixed
    const int parts = 1 + static_cast<int>(rng() % 3);
    for (int p = 0; p < parts; ++p) {
      const bool latin = kind < 5 || (kind >= 8 && p % 2 == 0);
      if (latin) {
        if (!name.empty()) name += ' ';
        name += words[rng() % std::size(words)];
      } else {
        name += cjk[rng() % std::size(cjk)];
      }
    }
    if (rng() % 3 == 0) name += " " + std::to_string(rng() % 40);
    names.push_back(std::move(name));
  }
  return names;
}

const std::vector<std::string>& names(size_t count) {
  static std::vector<std::string> small = make_names(10000), large = make_names(100000);
  return count == 10000 ? small : large;
}

// One query over the whole list: build the search, then judge every name.
void BM_PronSearch(benchmark::State& state) {
  const auto& list = names(static_cast<size_t>(state.range(0)));
  const char* query = kQueries[state.range(1)];
  size_t hits = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<PronunciationProvider>> providers;
    providers.push_back(std::make_unique<ColumnProvider>(ColumnProvider::built_in()));
    PronunciationMappedSearch search(PrepareRequest{}, std::move(providers));
    std::string buf;
    (void)add_search_text(search, query, buf);
    PronSearcher searcher(std::move(search));
    hits = 0;
    for (const auto& name : list) hits += testing::run_now(searcher.judge(name)) > 0;
  }
  state.SetLabel(std::string(query) + ", hits " + std::to_string(hits));
}

const std::string& names_file(size_t count) {
  static std::string paths[2];
  std::string& path = paths[count == 10000 ? 0 : 1];
  if (path.empty()) {
    path = "/tmp/knockrow_bench_names_" + std::to_string(count) + ".txt";
    std::ofstream out(path);
    for (const auto& n : names(count)) out << n << '\n';
  }
  return path;
}

size_t run_fzf(const std::string& query, const std::string& input) {
  const std::string cmd = "fzf --filter='" + query + "' < " + input;
  FILE* f = popen(cmd.c_str(), "r");
  size_t lines = 0;
  char buf[4096];
  while (fgets(buf, sizeof buf, f)) ++lines;
  pclose(f);
  return lines;
}

void BM_Fzf(benchmark::State& state) {
  const std::string& input = names_file(static_cast<size_t>(state.range(0)));
  const char* query = kQueries[state.range(1)];
  size_t hits = 0;
  for (auto _ : state) hits = run_fzf(query, input);
  state.SetLabel(std::string(query) + ", hits " + std::to_string(hits));
}

void BM_FzfStartup(benchmark::State& state) {
  for (auto _ : state) run_fzf("x", "/dev/null");
}

void queries(benchmark::internal::Benchmark* b, int count) {
  for (int64_t n : {10000, 100000}) {
    for (int q = 0; q < count; ++q) b->Args({n, q});
  }
}

BENCHMARK(BM_PronSearch)->Apply([](auto* b) { queries(b, std::size(kQueries)); })->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fzf)->Apply([](auto* b) { queries(b, kLatinQueries); })->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FzfStartup)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lookup_common
