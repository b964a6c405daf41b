#pragma once

// The level facts a layout pass takes from a paragraph's per-byte bidi levels (`bidi_levels`).

#include <cstdint>
#include <span>
#include <vector>

namespace kgui {

// The paragraph level: the lowest level of the text (0 for no text). It is the first byte's level when that
// is 0 or 1 and the text is one bidi paragraph without embeddings; but a paragraph separator of bidi
// class B (U+000D, say) starts a new bidi paragraph with its own direction, and an embedding code at the
// start carries the embedding's level, so a later byte can lie below the first one. Closing a line nests
// every run above the paragraph level, so it must be the lowest.
uint8_t paragraph_level(std::span<const uint8_t> levels);

// Fills `run_len` with, for every byte, how many bytes from it to the end of its run of equal levels (the
// last byte of a run has 1), so a pass tells in constant time how far a level run goes.
void level_run_lengths(std::span<const uint8_t> levels, std::vector<uint32_t>& run_len);

}  // namespace kgui
