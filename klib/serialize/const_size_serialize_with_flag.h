#pragma once

#include <fmt/format.h>

#include <array>

#include "klib/serialize/const_size_serialize.h"

namespace klib {

// The bytes of T whose last (most significant) byte gives its top `FlgBits` bits to flags. `flags` carries
// them in its own top `FlgBits` bits; its other bits are ignored on writing and 0 on reading.
template <ConstSizeSerialize T, unsigned FlgBits = 1>
requires(FlgBits >= 1 && FlgBits <= 8) struct CSSerializeWithFlg {
  static constexpr unsigned kFlgBits = FlgBits;
  static constexpr uint8_t kFlagMask = static_cast<uint8_t>(0xFF << (8 - FlgBits));

  T value{};
  uint8_t flags = 0;
  bool operator==(const CSSerializeWithFlg&) const = default;
};

template <class T, unsigned FlgBits>
struct CSSerialize<CSSerializeWithFlg<T, FlgBits>> {
  using Rec = CSSerializeWithFlg<T, FlgBits>;
  static constexpr size_t kSize = CSSerialize<T>::kSize;
  static std::string type_name() {
    return fmt::format("klib::serialize::const_size_serialize_with_flag::CSSerializeWithFlg<{}>",
                       CSSerialize<T>::type_name());
  }
  static std::expected<void, CSSerializeErr> write(const Rec& v, uint8_t* out) {
    if (auto r = CSSerialize<T>::write(v.value, out); !r) return r;
    uint8_t& last = out[kSize - 1];
    if ((last & Rec::kFlagMask) != 0) {
      return std::unexpected(CSSerializeErr::msg(
          fmt::format("CSSerializeWithFlg serialize on {} (FLG_BITS: {}) overflowed, not all flag bit is 0: {}",
                      CSSerialize<T>::type_name(), FlgBits, last)));
    }
    last |= v.flags & Rec::kFlagMask;
    return {};
  }
  static std::expected<Rec, CSSerializeErr> read(const uint8_t* in) {
    std::array<uint8_t, kSize> bytes;
    std::copy_n(in, kSize, bytes.begin());
    uint8_t flags = bytes[kSize - 1] & Rec::kFlagMask;
    bytes[kSize - 1] &= static_cast<uint8_t>(~Rec::kFlagMask);
    auto value = CSSerialize<T>::read(bytes.data());
    if (!value) return std::unexpected(std::move(value.error()));
    return Rec{std::move(*value), flags};
  }
};

}  // namespace klib
