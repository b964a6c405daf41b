#include "klib/serialize/value_codec/value_writer.h"

#include <bit>
#include <cmath>

#include "klib/serialize/value_codec/half_float.h"
#include "klib/serialize/value_codec/value_format.h"

namespace klib {

using namespace value_format;

ValueWriter::ValueWriter() : out_{kMagic[0], kMagic[1], kMagic[2], kVersion} {}

void ValueWriter::atom(uint8_t kind, uint64_t arg) {
  uint8_t head = static_cast<uint8_t>(kind << 5 | (arg & 0x0F));
  arg >>= 4;
  if (arg == 0) {
    out_.push_back(head);
    return;
  }
  out_.push_back(head | 0x10);
  while (arg >= 0x80) {
    out_.push_back(static_cast<uint8_t>(arg | 0x80));
    arg >>= 7;
  }
  out_.push_back(static_cast<uint8_t>(arg));
}

void ValueWriter::fixed(uint8_t kind, uint64_t value, unsigned width) {
  atom(kind, width - 1);
  for (unsigned i = 0; i < width; ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void ValueWriter::u64(uint64_t value) {
  unsigned width = value < (uint64_t{1} << 8)    ? 1
                   : value < (uint64_t{1} << 16) ? 2
                   : value < (uint64_t{1} << 24) ? 3
                   : value < (uint64_t{1} << 32) ? 4
                   : value < (uint64_t{1} << 48) ? 6
                                                 : 8;
  fixed(kUnsigned, value, width);
}

void ValueWriter::i64(int64_t value) {
  auto fits = [value](unsigned bits) {
    int64_t limit = int64_t{1} << (bits - 1);
    return value >= -limit && value < limit;
  };
  unsigned width = fits(8) ? 1 : fits(16) ? 2 : fits(24) ? 3 : fits(32) ? 4 : fits(48) ? 6 : 8;
  fixed(kSigned, static_cast<uint64_t>(value), width);
}

void ValueWriter::f32(float value) {
  uint16_t half = f32_to_f16_bits(value);
  if (!std::isnan(value) && std::bit_cast<uint32_t>(f16_bits_to_f32(half)) == std::bit_cast<uint32_t>(value)) {
    fixed(kFloat, half, 2);
  } else {
    fixed(kFloat, std::bit_cast<uint32_t>(value), 4);
  }
}

void ValueWriter::boolean(bool value) { atom(kSpecial, value ? kTrue : kFalse); }
void ValueWriter::none() { atom(kSpecial, kNone); }
void ValueWriter::unit() { atom(kSpecial, kUnit); }

void ValueWriter::bytes(std::span<const uint8_t> data) {
  atom(kBytes, data.size());
  out_.insert(out_.end(), data.begin(), data.end());
}

void ValueWriter::text(std::string_view s) {
  bytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

void ValueWriter::seq(uint64_t count) { atom(kSequence, count); }
void ValueWriter::map(uint64_t count) { atom(kMap, count); }

void ValueWriter::key(std::string_view name) {
  if (auto it = symbols_.find(name); it != symbols_.end()) {
    atom(kSymbol, 2 * it->second + 1);
    return;
  }
  symbols_.emplace(std::string(name), symbols_.size());
  atom(kSymbol, 2 * name.size());
  out_.insert(out_.end(), name.begin(), name.end());
}

void ValueWriter::variant(std::string_view name) {
  atom(kSpecial, kNamed);
  key(name);
}

}  // namespace klib
