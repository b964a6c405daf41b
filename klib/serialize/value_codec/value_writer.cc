/*
 * Builds an encoded value document in one growing buffer. The constructor puts the header there,
 * and the public calls append atoms through atom(), fixed() and put(), which take their room from
 * extend(). Calls must come in document order, since nothing already written is patched: counts go
 * before their contents, and key() and variant() share one symbol table whose numbers depend on
 * the order of first use.
 */
#include "klib/serialize/value_codec/value_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "klib/serialize/value_codec/half_float.h"
#include "klib/serialize/value_codec/value_format.h"

namespace klib {

using namespace value_format;

ValueWriter::ValueWriter() { put(std::array<uint8_t, 4>{kMagic[0], kMagic[1], kMagic[2], kVersion}); }

void ValueWriter::grow(size_t n) {
  size_t capacity = std::max({2 * capacity_, size_ + n, size_t{256}});
  auto* p = static_cast<uint8_t*>(std::realloc(buf_.get(), capacity));
  // On failure realloc leaves the old block alive and buf_ still owns it; on success the old
  // pointer is already gone, so buf_ must let go of it without freeing.
  if (p == nullptr) throw std::bad_alloc();
  (void)buf_.release();
  buf_.reset(p);
  capacity_ = capacity;
}

void ValueWriter::put(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) std::memcpy(extend(bytes.size()), bytes.data(), bytes.size());
}

void ValueWriter::atom(uint8_t kind, uint64_t arg) {
  uint8_t head[10];
  size_t n = 1;
  // An argument of 22 leaves 6 in the header byte and 1 for the LEB128, so kind 6 gives D6 01.
  head[0] = static_cast<uint8_t>(kind << 5 | (arg & 0x0F));
  arg >>= 4;
  if (arg != 0) {
    head[0] |= 0x10;
    while (arg >= 0x80) {
      head[n++] = static_cast<uint8_t>(arg | 0x80);
      arg >>= 7;
    }
    head[n++] = static_cast<uint8_t>(arg);
  }
  put({head, n});
}

void ValueWriter::fixed(uint8_t kind, uint64_t value, unsigned width) {
  uint8_t* p = extend(1 + width);
  p[0] = static_cast<uint8_t>(kind << 5 | (width - 1));
  for (unsigned i = 0; i < width; ++i) p[1 + i] = static_cast<uint8_t>(value >> (8 * i));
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
  // 200 needs 2 bytes here, as 8 signed bits end at 127.
  auto fits = [value](unsigned bits) {
    int64_t limit = int64_t{1} << (bits - 1);
    return value >= -limit && value < limit;
  };
  unsigned width = fits(8) ? 1 : fits(16) ? 2 : fits(24) ? 3 : fits(32) ? 4 : fits(48) ? 6 : 8;
  fixed(kSigned, static_cast<uint64_t>(value), width);
}

void ValueWriter::f32(float value) {
  uint16_t half = f32_to_f16_bits(value);
  // Comparing bits keeps -0.0 apart from 0.0; a NaN goes out as binary32.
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
  put(data);
}

void ValueWriter::text(std::string_view s) { bytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); }

void ValueWriter::seq(uint64_t count) { atom(kSequence, count); }
void ValueWriter::map(uint64_t count) { atom(kMap, count); }

uint64_t ValueWriter::symbol_id(std::string_view name, bool& is_new) {
  auto address = reinterpret_cast<uintptr_t>(name.data());
  RecentName& slot = recent_[(address ^ (address >> 6)) % recent_.size()];
  is_new = false;
  // The text is compared too, as another name may later sit at the same address.
  if (slot.data == name.data() && slot.name == name) return slot.id;
  // size() is read before the insertion, so ids run 0, 1, 2 in order of first use.
  auto [it, inserted] = symbols_.try_emplace(std::string(name), symbols_.size());
  is_new = inserted;
  // Map nodes stay put on a rehash, so the view of the stored key remains good.
  slot = {name.data(), it->first, it->second};
  return it->second;
}

void ValueWriter::key(std::string_view name) {
  bool is_new = false;
  uint64_t id = symbol_id(name, is_new);
  if (!is_new) {
    // Odd arguments are references, even ones are lengths: id 2 gives 5, a new 3-byte name gives
    // 6.
    atom(kSymbol, 2 * id + 1);
    return;
  }
  atom(kSymbol, 2 * name.size());
  put({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
}

void ValueWriter::variant(std::string_view name) {
  atom(kSpecial, kNamed);
  key(name);
}

}  // namespace klib
