#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "games/spline_2d/path.h"

namespace spline_2d {
namespace {

// A drawn-looking curve of 10,000 points: a wavy spiral with steps of about 1 cm, 100 m long.
std::vector<glm::vec2> drawn_curve() {
  std::vector<glm::vec2> points;
  points.reserve(10'000);
  float angle = 0.0f;
  glm::vec2 p(0.0f, 0.0f);
  for (int i = 0; i < 10'000; ++i) {
    points.push_back(p);
    angle += 0.002f + 0.01f * std::sin(static_cast<float>(i) * 0.01f);
    p += 0.01f * glm::vec2(std::cos(angle), std::sin(angle));
  }
  return points;
}

// Samples the 10,000-point curve; the argument is the spacing in tenths of a millimetre
// (350: tiles 35 mm apart; 10: every millimetre, about 100,000 samples).
void BM_SamplePath(benchmark::State& state) {
  const std::vector<glm::vec2> points = drawn_curve();
  const float spacing = static_cast<float>(state.range(0)) * 1e-4f;
  std::size_t samples = 0;
  for (auto _ : state) {
    auto result = sample_path(points, spacing);
    samples = result->size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["samples"] = static_cast<double>(samples);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
}
BENCHMARK(BM_SamplePath)->Arg(350)->Arg(10);

// The whole chain a track of tiles goes through: dedup, smooth (39,997 points), sample, angles.
void BM_TrackChain(benchmark::State& state) {
  const std::vector<glm::vec2> drawn = drawn_curve();
  for (auto _ : state) {
    std::vector<glm::vec2> points = drawn;
    dedup_path_points(points);
    auto samples = sample_path(smooth_path(points), 0.035f);
    benchmark::DoNotOptimize(update_sample_angles(*samples));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(drawn.size()));
}
BENCHMARK(BM_TrackChain);

}  // namespace
}  // namespace spline_2d
