#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace klib {

// The error of the compact integers and of the LEB128 varints.
struct CompactIntError {
  enum class Kind : uint8_t {
    SerializeBufLen,
    DeserializeBufLen,
    ReadBufLen,
    WriteBufLen,
    ReadOverflow,
    WriteOverflow,
    BinSerializeErr,  // carries the text of a value serialisation format's error in `detail`
    VarintReadUnexpectedEnd,
    VarintIllegalData,
    VarintWriteUnexpectedEnd,
  };

  Kind kind;
  std::string detail;

  CompactIntError(Kind k) : kind(k) {}  // NOLINT: a bare kind is the common case
  CompactIntError(Kind k, std::string d) : kind(k), detail(std::move(d)) {}

  std::string message() const;
  bool operator==(const CompactIntError&) const = default;
};

// A decoded varint and the number of bytes it took.
template <class T>
struct Varint {
  T value;
  size_t len;
};

// Unsigned LEB128 from the start of `data`: seven bits a byte, lowest group first, bit 7 set on every byte
// but the last. At most 5 bytes for a u32 and 10 for a u64; value bits beyond the type's width are dropped.
std::expected<Varint<uint32_t>, CompactIntError> read_varint_u32(std::span<const uint8_t> data);
std::expected<Varint<uint64_t>, CompactIntError> read_varint_u64(std::span<const uint8_t> data);

// Appends the LEB128 of `value` (1 to 10 bytes).
void write_varint(uint64_t value, std::vector<uint8_t>& out);
// Appends the LEB128 of `value` in reverse byte order: the last byte holds the lowest seven bits (read back
// with read_varint_backward of klib/utils/array_utils/backward_varint.h).
void write_varint_backward(uint64_t value, std::vector<uint8_t>& out);
// The number of bytes write_varint takes for `value`.
size_t varint_len(uint64_t value);

// The compact-integer pair: `a` big-endian in `wa` bytes, then `b` big-endian in `wb` bytes (widths 0 to 4).
std::expected<std::vector<uint8_t>, CompactIntError> compact_int_encode_fixed(uint32_t a, uint32_t b, uint8_t wa,
                                                                              uint8_t wb);

}  // namespace klib
