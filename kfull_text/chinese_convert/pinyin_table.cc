/*
 * Presents a byte array linked into the program, with its separately linked length, as a span
 * without copying.
 */
#include "kfull_text/chinese_convert/pinyin_table.h"

#include <cstddef>

namespace kfull_text {
namespace embedded {
extern const unsigned char pinyin_table[];
extern const size_t pinyin_table_size;
}  // namespace embedded

std::span<const uint8_t> pinyin_table() { return {embedded::pinyin_table, embedded::pinyin_table_size}; }

}  // namespace kfull_text
