// The layout size cache's hit path: a lookup of a width whose half-pixel bucket is cached, among eight
// cached widths, as a flex layout asks for a text's size again and again.

#include <benchmark/benchmark.h>

#include "kgui/text/lay_res_cache/lay_res_cache.h"

namespace kgui {
namespace {

void BM_SizeCacheHit(benchmark::State& state) {
  LayResSizeCacheWrappable cache;
  for (int i = 0; i < 8; ++i) cache.record(true, 100.0f + 10.0f * static_cast<float>(i), 100, 24);
  uint32_t i = 0;
  for (auto _ : state) {
    auto r = cache.get(100.0f + 10.0f * static_cast<float>(++i % 8));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SizeCacheHit);

}  // namespace
}  // namespace kgui
