/*
 * Stores an unsigned integer in fewer bytes than its type has, for values known to be small.
 * Writing fails if a dropped byte is not zero, so a successful write reads back as the same value.
 * The wrapper has its own `CSSerialize`, so it can serve as a record field or inside another
 * wrapper.
 */
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>

#include "klib/serialize/const_size_serialize.h"

namespace klib {

// An unsigned integer T stored in its low `Size` bytes, little-endian; the bytes left out must be 0.
template <size_t Size, std::unsigned_integral T>
requires(Size <= sizeof(T)) struct CSSerializeTrim {
  T value = 0;
  bool operator==(const CSSerializeTrim&) const = default;
};

template <size_t Size, class T>
struct CSSerialize<CSSerializeTrim<Size, T>> {
  static constexpr size_t kSize = Size;
  static std::string type_name() {
    return fmt::format("klib::serialize::const_size_serialize_trim::CSSerializeTrim<{}, {}>", Size,
                       CSSerialize<T>::type_name());
  }
  static std::expected<void, CSSerializeErr> write(const CSSerializeTrim<Size, T>& v, uint8_t* out) {
    std::array<uint8_t, sizeof(T)> bytes{};
    (void)CSSerialize<T>::write(v.value, bytes.data());
    // Checks the high bytes before anything reaches `out`, so a failed write leaves it untouched.
    // With Size equal to sizeof(T) the loop has nothing to check.
    for (size_t i = Size; i < sizeof(T); ++i) {
      if (bytes[i] != 0) {
        return std::unexpected(CSSerializeErr::msg(
            fmt::format("CSSerializeStrim serialize on {} (SIZE: {}) overflowed, not all trimed byte is 0: {}",
                        CSSerialize<T>::type_name(), Size, bytes)));
      }
    }
    std::copy_n(bytes.begin(), Size, out);
    return {};
  }
  static std::expected<CSSerializeTrim<Size, T>, CSSerializeErr> read(const uint8_t* in) {
    T value = 0;
    // The cast to T comes before the shift; a bare uint8_t would be promoted to int, too narrow
    // for shifts of 32 and more.
    for (size_t i = 0; i < Size; ++i) value |= static_cast<T>(in[i]) << (8 * i);
    return CSSerializeTrim<Size, T>{value};
  }
};

}  // namespace klib
