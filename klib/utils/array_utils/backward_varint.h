#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace klib {

// Varints stored back to front, for stacks read from their end: an unsigned LEB128 number with its bytes
// reversed. The byte nearest the end holds the lowest seven bits; the byte with bit 7 clear is the
// number's last (the one nearest the start).
enum class BackwardVarintError {
  kUnexpectedEnd,  // no byte with bit 7 clear before the start of the data
  kIllegalData,    // ten bytes read and the number still goes on
};

std::string_view backward_varint_error_text(BackwardVarintError error);

// Reads from the end of `data` towards its start.
struct BackwardVarintCursor {
  explicit BackwardVarintCursor(std::span<const uint8_t> data) : start(data.data()), end(data.data() + data.size()) {}

  const uint8_t* start;
  const uint8_t* end;     // one past the last unread byte
  uint64_t consumed = 0;  // bytes read so far
  uint64_t last_len = 0;  // length of the last varint read
};

struct BackwardVarint {
  uint64_t value;
  uint64_t len;
};

// Reads the varint that ends at the cursor's end and moves the end past it.
std::expected<BackwardVarint, BackwardVarintError> read_varint_backward(BackwardVarintCursor& cursor);

}  // namespace klib
