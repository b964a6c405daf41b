/*
 * Encodes and decodes LEB128 varints and writes pairs of integers in fixed big-endian widths. Both
 * readers share one loop and differ only in result type and byte limit, and the backward writer
 * reuses the forward one. The readers and the pair encoder return failures as a CompactIntError
 * value, whose message() gives the text; the varint writers have no error result.
 */
#include "klib/utils/compact_int/compact_int.h"

#include <algorithm>

namespace klib {

std::string CompactIntError::message() const {
  switch (kind) {
    case Kind::SerializeBufLen: return "serialize compact int struct to wrong buf len.";
    case Kind::DeserializeBufLen: return "deserialize compact int struct with wrong buf len.";
    case Kind::ReadBufLen: return "read int value as bg bytes from wrong buf len.";
    case Kind::WriteBufLen: return "write int value as bg bytes to wrong buf len.";
    case Kind::ReadOverflow: return "try Read int from bytes with len which will cause value overflow.";
    case Kind::WriteOverflow: return "try write int to bytes with len which will cause value overflow.";
    case Kind::BinSerializeErr: return "Bin serialize err: " + detail;
    case Kind::VarintReadUnexpectedEnd: return "reach unexpected end when read varint";
    case Kind::VarintIllegalData: return "reach illegal data when read varint";
    case Kind::VarintWriteUnexpectedEnd: return "reach buf end when write varint";
  }
  return {};
}

namespace {

// Reads at most `max_bytes` bytes; `next(i)` gives the i-th byte of the number.
template <class T, class Next>
std::expected<Varint<T>, CompactIntError> read_leb(size_t available, size_t max_bytes, Next next) {
  T value = 0;
  for (size_t i = 0;; ++i) {
    // Running out of data is tested before the limit: for a u32, five bytes with bit 7 set and
    // nothing after them are an unexpected end, while a sixth byte makes them illegal data.
    if (i == available) return std::unexpected(CompactIntError::Kind::VarintReadUnexpectedEnd);
    if (i == max_bytes) return std::unexpected(CompactIntError::Kind::VarintIllegalData);
    uint8_t byte = next(i);
    unsigned shift = 7 * i;
    // The last group starts at bit 28 for a u32 and at bit 63 for a u64, so the shift keeps only
    // its lowest 4 bits or 1 bit.
    if (shift < sizeof(T) * 8) value |= static_cast<T>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return Varint<T>{value, i + 1};
  }
}

}  // namespace

std::expected<Varint<uint32_t>, CompactIntError> read_varint_u32(std::span<const uint8_t> data) {
  return read_leb<uint32_t>(data.size(), 5, [&](size_t i) { return data[i]; });
}

std::expected<Varint<uint64_t>, CompactIntError> read_varint_u64(std::span<const uint8_t> data) {
  return read_leb<uint64_t>(data.size(), 10, [&](size_t i) { return data[i]; });
}

size_t varint_len(uint64_t value) {
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

void write_varint(uint64_t value, std::vector<uint8_t>& out) {
  while (value >= 0x80) {
    // The cast keeps the low eight bits: 300 gives 0xAC, and 2 is left for the last byte.
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

void write_varint_backward(uint64_t value, std::vector<uint8_t>& out) {
  size_t start = out.size();
  write_varint(value, out);
  // Only the bytes just added are turned round; 300 becomes 0x02 0xAC.
  std::reverse(out.begin() + static_cast<ptrdiff_t>(start), out.end());
}

std::expected<std::vector<uint8_t>, CompactIntError> compact_int_encode_fixed(uint32_t a, uint32_t b, uint8_t wa,
                                                                              uint8_t wb) {
  // Shifting a 32-bit value by 32 is undefined, so width 4 is accepted before the shift; width 0
  // admits only the value 0.
  auto fits = [](uint32_t v, uint8_t w) { return w >= 4 || (v >> (8 * w)) == 0; };
  std::vector<uint8_t> out(size_t{wa} + wb, 0);
  auto put = [&](uint32_t v, uint8_t w, size_t at) {
    for (size_t i = 0; i < w; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * (w - 1 - i)));
  };
  if (!fits(a, wa)) return std::unexpected(CompactIntError::Kind::WriteOverflow);
  put(a, wa, 0);
  if (!fits(b, wb)) return std::unexpected(CompactIntError::Kind::WriteOverflow);
  put(b, wb, wa);
  return out;
}

}  // namespace klib
