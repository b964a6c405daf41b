#pragma once

// Const-size serialisation: every serialisable type has one fixed byte size. Integers are little-endian at
// full width, a bool is one byte 0 or 1, a one-byte enum is its discriminant, and a record is its fields in
// declaration order with no gaps, lengths or tags.
//
// A record opts in with two static members:
//   static constexpr std::string_view kCsTypeName = "kdb::...::Rec";
//   static constexpr auto kCsFields = std::tuple{&Rec::a, &Rec::b};
// A one-byte enum whose discriminants are 0..kMax opts in by specialising CSEnum:
//   template <> struct klib::CSEnum<MyEnum> { static constexpr std::string_view kName = "MyEnum";
//                                             static constexpr uint8_t kMax = 3; };
// Any other type may specialise CSSerialize itself.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>

#include "klib/serialize/cs_serialize_err.h"

namespace klib {

// CSSerialize<T> gives kSize, type_name(), write(value, out) and read(in); `out` and `in` hold kSize bytes.
template <class T>
struct CSSerialize;

template <class T>
concept ConstSizeSerialize = requires {
  CSSerialize<T>::kSize;
};

template <class E>
struct CSEnum;

template <class T>
requires std::is_integral_v<T> &&(!std::same_as<T, bool>)struct CSSerialize<T> {
  static constexpr size_t kSize = sizeof(T);
  static std::string type_name() { return (std::is_signed_v<T> ? "i" : "u") + std::to_string(8 * sizeof(T)); }
  static std::expected<void, CSSerializeErr> write(T value, uint8_t* out) {
    auto u = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < kSize; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
    return {};
  }
  static std::expected<T, CSSerializeErr> read(const uint8_t* in) {
    std::make_unsigned_t<T> u = 0;
    for (size_t i = 0; i < kSize; ++i) u |= static_cast<std::make_unsigned_t<T>>(in[i]) << (8 * i);
    return static_cast<T>(u);
  }
};

template <>
struct CSSerialize<bool> {
  static constexpr size_t kSize = 1;
  static std::string type_name() { return "bool"; }
  static std::expected<void, CSSerializeErr> write(bool value, uint8_t* out) {
    out[0] = value ? 1 : 0;
    return {};
  }
  static std::expected<bool, CSSerializeErr> read(const uint8_t* in) {
    if (in[0] > 1) return std::unexpected(CSSerializeErr::unexpected_byte("bool", in[0]));
    return in[0] == 1;
  }
};

template <class E>
requires std::is_enum_v<E> && requires { CSEnum<E>::kName; }
struct CSSerialize<E> {
  static constexpr size_t kSize = 1;
  static std::string type_name() { return std::string(CSEnum<E>::kName); }
  static std::expected<void, CSSerializeErr> write(E value, uint8_t* out) {
    out[0] = static_cast<uint8_t>(value);
    return {};
  }
  static std::expected<E, CSSerializeErr> read(const uint8_t* in) {
    if (in[0] > CSEnum<E>::kMax) return std::unexpected(CSSerializeErr::no_discriminant(CSEnum<E>::kName, in[0]));
    return static_cast<E>(in[0]);
  }
};

template <class T>
requires requires {
  T::kCsFields;
  T::kCsTypeName;
}
struct CSSerialize<T> {
 private:
  template <class M>
  using FieldType = std::remove_cvref_t<decltype(std::declval<T&>().*std::declval<M>())>;

 public:
  static constexpr size_t kSize = std::apply(
      [](auto... fields) { return (size_t{0} + ... + CSSerialize<FieldType<decltype(fields)>>::kSize); }, T::kCsFields);
  static std::string type_name() { return std::string(T::kCsTypeName); }

  static std::expected<void, CSSerializeErr> write(const T& value, uint8_t* out) {
    std::expected<void, CSSerializeErr> result;
    std::apply(
        [&](auto... fields) {
          // Stops at the first field that fails.
          ((result = CSSerialize<FieldType<decltype(fields)>>::write(value.*fields, out),
            out += CSSerialize<FieldType<decltype(fields)>>::kSize, result.has_value()) &&
           ...);
        },
        T::kCsFields);
    return result;
  }

  static std::expected<T, CSSerializeErr> read(const uint8_t* in) {
    T value{};
    std::expected<void, CSSerializeErr> result;
    std::apply(
        [&](auto... fields) {
          ((result = read_field<FieldType<decltype(fields)>>(value.*fields, in),
            in += CSSerialize<FieldType<decltype(fields)>>::kSize, result.has_value()) &&
           ...);
        },
        T::kCsFields);
    if (!result) return std::unexpected(std::move(result.error()));
    return value;
  }

 private:
  template <class F>
  static std::expected<void, CSSerializeErr> read_field(F& field, const uint8_t* in) {
    auto v = CSSerialize<F>::read(in);
    if (!v) return std::unexpected(std::move(v.error()));
    field = std::move(*v);
    return {};
  }
};

// Writes the kSize bytes of `value` at `pos` of `buf`.
template <ConstSizeSerialize T>
std::expected<void, CSSerializeErr> cs_serialize(const T& value, std::span<uint8_t> buf, size_t pos) {
  if (pos > buf.size() || buf.size() - pos < CSSerialize<T>::kSize) {
    return std::unexpected(CSSerializeErr::unexpected_buf_end(CSSerialize<T>::type_name()));
  }
  return CSSerialize<T>::write(value, buf.data() + pos);
}

// Reads kSize bytes at `cursor` and advances it; on failure the cursor stays.
template <ConstSizeSerialize T>
std::expected<T, CSSerializeErr> cs_deserialize(std::span<const uint8_t> data, size_t& cursor) {
  if (cursor > data.size() || data.size() - cursor < CSSerialize<T>::kSize) {
    return std::unexpected(CSSerializeErr::unexpected_data_end(CSSerialize<T>::type_name()));
  }
  auto value = CSSerialize<T>::read(data.data() + cursor);
  if (value) cursor += CSSerialize<T>::kSize;
  return value;
}

}  // namespace klib
