/*
 * Hands out a view over the embedded table's static bytes; the table is neither copied nor checked
 * here.
 */
#include "games/knockrow/localization/game_texts.h"

#include <cstddef>

namespace knockrow {

namespace embedded {
extern const unsigned char game_texts[];
extern const size_t game_texts_size;
}  // namespace embedded

std::span<const uint8_t> game_text_table() { return {embedded::game_texts, embedded::game_texts_size}; }

}  // namespace knockrow
