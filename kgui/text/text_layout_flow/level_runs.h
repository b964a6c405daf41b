#pragma once

// The level facts a layout pass takes from a paragraph's per-byte bidi levels (`bidi_levels`).

#include <cstdint>
#include <span>
#include <vector>

namespace kgui {

// The paragraph level: the first byte's level when it is 0 or 1, else the lowest level; 0 for no text.
uint8_t paragraph_level(std::span<const uint8_t> levels);

// Fills `run_len` with, for every byte, how many bytes from it to the end of its run of equal levels (the
// last byte of a run has 1), so a pass tells in constant time how far a level run goes.
void level_run_lengths(std::span<const uint8_t> levels, std::vector<uint32_t>& run_len);

}  // namespace kgui
