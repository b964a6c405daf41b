/*
 * Checks the four-byte header and returns a view into the caller's bytes, valid only as long as
 * they are.
 */
#include "klib/serialize/value_codec/value_codec.h"

#include <algorithm>

namespace klib {

ValueResult<std::span<const uint8_t>> value_document_body(std::span<const uint8_t> bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && i < bytes.size(); ++i) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  if ((v & 0xFE746F50u) != 0x00746F50u) {
    return std::unexpected(ValueError{ValueError::Kind::BadHeader, "not a document of the compact value encoding"});
  }
  // Three bytes 50 6F 74 also pass, leaving an empty body.
  return bytes.subspan(std::min<size_t>(4, bytes.size()));
}

}  // namespace klib
