/*
 * Decodes one reversed LEB128 number from the end of a byte range, keeping the position in the
 * caller's cursor, and turns its error codes into text.
 */
#include "klib/utils/array_utils/backward_varint.h"

namespace klib {

std::string_view backward_varint_error_text(BackwardVarintError error) {
  switch (error) {
    case BackwardVarintError::kUnexpectedEnd: return "reach unexpected end when read varint";
    case BackwardVarintError::kIllegalData: return "reach illegal data when read varint";
  }
  return "";
}

std::expected<BackwardVarint, BackwardVarintError> read_varint_backward(BackwardVarintCursor& cursor) {
  if (cursor.end == cursor.start) return std::unexpected(BackwardVarintError::kUnexpectedEnd);
  uint64_t value = 0;
  uint64_t n = 0;
  for (const uint8_t* p = cursor.end - 1;; --p) {
    // The eleventh byte is dropped undecoded along with the ten before it, so twelve 0x80 bytes
    // leave one. Failures move end but leave consumed and last_len alone.
    if (n == 10) {
      cursor.end = p;
      return std::unexpected(BackwardVarintError::kIllegalData);
    }
    value |= static_cast<uint64_t>(*p & 0x7F) << (7 * n);  // bits beyond bit 63 are lost
    ++n;
    if ((*p & 0x80) == 0) {
      cursor.end = p;
      cursor.last_len = n;
      cursor.consumed += n;
      return BackwardVarint{value, n};
    }
    if (p == cursor.start) {
      cursor.end = cursor.start;
      return std::unexpected(BackwardVarintError::kUnexpectedEnd);
    }
  }
}

}  // namespace klib
