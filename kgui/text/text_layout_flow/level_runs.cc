/*
 * Reduces per-byte levels to their minimum and to run lengths, each in one linear pass.
 */
#include "kgui/text/text_layout_flow/level_runs.h"

#include <algorithm>

namespace kgui {

uint8_t paragraph_level(std::span<const uint8_t> levels) {
  if (levels.empty()) return 0;
  return *std::min_element(levels.begin(), levels.end());
}

void level_run_lengths(std::span<const uint8_t> levels, std::vector<uint32_t>& run_len) {
  run_len.resize(levels.size());
  // Backwards, since each count builds on its right neighbour: levels 0 0 1 give 2 1 1.
  for (size_t i = levels.size(); i-- > 0;) {
    run_len[i] = i + 1 < levels.size() && levels[i + 1] == levels[i] ? run_len[i + 1] + 1 : 1;
  }
}

}  // namespace kgui
