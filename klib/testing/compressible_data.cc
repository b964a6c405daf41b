/*
 * Builds repeatable bytes from a seeded generator, mixing words from a short list with random
 * runs.
 */
#include "klib/testing/compressible_data.h"

#include <iterator>
#include <random>
#include <string_view>

namespace klib {

std::vector<uint8_t> compressible_test_data(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  static constexpr std::string_view kWords[] = {"domino ", "tile ", "ball ", "track ", "topple ", "scene "};
  std::vector<uint8_t> out;
  while (out.size() < n) {
    if (rng() % 16 == 0) {
      for (int i = 0; i < 64; ++i) out.push_back(static_cast<uint8_t>(rng()));
    } else {
      auto w = kWords[rng() % std::size(kWords)];
      out.insert(out.end(), w.begin(), w.end());
    }
  }
  // The last word or run may overshoot `n`, so the excess is cut off.
  out.resize(n);
  return out;
}

}  // namespace klib
