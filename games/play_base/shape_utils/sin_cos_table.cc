/*
 * Answers sine and cosine lookups for whole degrees from one quarter-turn table. An angle is
 * folded into 0 to 90, read through the range-checked entry function, and given the signs of its
 * quadrant. The table is a function-local static, so the first lookup builds it and later ones
 * share it.
 */
#include "games/play_base/shape_utils/sin_cos_table.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace play_base {

namespace {

// The f32 nearest pi / 180.
constexpr float kRadiansPerDegree = 0.017453292f;

[[noreturn]] void degree_out_of_range(const char* what, uint32_t degree, uint32_t max) {
  std::fprintf(stderr, "fatal: %s: degree %u is beyond %u\n", what, degree, max);
  std::abort();
}

std::array<SinCos, 91> build_table() {
  std::array<SinCos, 91> table;
  for (uint32_t d = 0; d < table.size(); ++d) {
    const float angle = static_cast<float>(d) * kRadiansPerDegree;
    table[d] = {std::sin(angle), std::cos(angle)};
  }
  return table;
}

}  // namespace

const std::array<SinCos, 91>& sin_cos_table() {
  static const std::array<SinCos, 91> table = build_table();
  return table;
}

SinCos sin_cos_table_entry(uint32_t degree) {
  if (degree > 90) degree_out_of_range("sin_cos_table_entry", degree, 90);
  return sin_cos_table()[degree];
}

SinCos whole_degree_sin_cos(uint32_t degree) {
  // Each boundary belongs to the lower branch: 90 is read directly, while 270 reads entry 90 and
  // negates both values.
  if (degree <= 90) return sin_cos_table_entry(degree);
  if (degree <= 180) {
    // For example, 150 reads entry 30 and negates its cosine.
    const SinCos e = sin_cos_table_entry(180 - degree);
    return {e.sin, -e.cos};
  }
  if (degree <= 270) {
    const SinCos e = sin_cos_table_entry(degree - 180);
    return {-e.sin, -e.cos};
  }
  if (degree <= 360) {
    const SinCos e = sin_cos_table_entry(360 - degree);
    return {-e.sin, e.cos};
  }
  degree_out_of_range("whole_degree_sin_cos", degree, 360);
}

}  // namespace play_base
