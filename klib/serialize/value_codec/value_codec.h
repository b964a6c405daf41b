#pragma once

// The compact self-describing value encoding: documents, and the typed layer on top of ValueWriter and
// ValueReader.
//
// A type takes part by providing, in its own namespace,
//   void write_value(klib::ValueWriter& w, const T& v);
//   klib::ValueStatus read_value(klib::ValueReader& r, T& v);
// A record writes itself as a map with its keys in declaration order and reads itself with read_fields:
//
//   void write_value(ValueWriter& w, const Ball& b) {
//     w.map(b.height != 0 ? 3 : 2);
//     w.field("pos_xz", b.pos_xz);
//     if (b.height != 0) w.field("height", b.height);
//     w.field("radius", b.radius);
//   }
//   ValueStatus read_value(ValueReader& r, Ball& b) {
//     static constexpr FieldSpec kFields[] = {{"pos_xz", kRequired}, {"height"}, {"radius"}};
//     b = Ball{};  // the defaults of the keys that may be missing
//     return read_fields(r, kFields, [&](size_t field, ValueReader& r) -> ValueStatus {
//       switch (field) {
//         case 0: return r.read(b.pos_xz);
//         case 1: return r.read(b.height);
//         default: return r.read(b.radius);
//       }
//     });
//   }

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "klib/serialize/value_codec/value_error.h"
#include "klib/serialize/value_codec/value_reader.h"
#include "klib/serialize/value_codec/value_writer.h"

namespace klib {

// --- values of the standard types ------------------------------------------------------------------------

inline void write_value(ValueWriter& w, bool v) { w.boolean(v); }
template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) void write_value(ValueWriter& w, T v) { w.u64(v); }
template <std::signed_integral T>
void write_value(ValueWriter& w, T v) {
  w.i64(v);
}
inline void write_value(ValueWriter& w, float v) { w.f32(v); }
inline void write_value(ValueWriter& w, std::string_view v) { w.text(v); }
inline void write_value(ValueWriter& w, const char* v) { w.text(v); }  // not the bool overload
inline void write_value(ValueWriter& w, const std::string& v) { w.text(v); }
template <class T>
void write_value(ValueWriter& w, const std::optional<T>& v);
template <class T, size_t N>
void write_value(ValueWriter& w, const std::array<T, N>& v);
template <class T>
void write_value(ValueWriter& w, const std::vector<T>& v);

inline ValueStatus read_value(ValueReader& r, bool& v);
template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) ValueStatus read_value(ValueReader& r, T& v);
template <std::signed_integral T>
ValueStatus read_value(ValueReader& r, T& v);
inline ValueStatus read_value(ValueReader& r, float& v);
inline ValueStatus read_value(ValueReader& r, std::string& v);
template <class T>
ValueStatus read_value(ValueReader& r, std::optional<T>& v);
template <class T, size_t N>
ValueStatus read_value(ValueReader& r, std::array<T, N>& v);
template <class T>
ValueStatus read_value(ValueReader& r, std::vector<T>& v);

template <class T>
void ValueWriter::write(const T& value) {
  write_value(*this, value);
}

template <class T>
void ValueWriter::field(std::string_view name, const T& value) {
  key(name);
  write_value(*this, value);
}

template <class T>
ValueStatus ValueReader::read(T& value) {
  return read_value(*this, value);
}

template <class T>
void write_value(ValueWriter& w, const std::optional<T>& v) {
  if (v) {
    write_value(w, *v);
  } else {
    w.none();
  }
}

template <class T, size_t N>
void write_value(ValueWriter& w, const std::array<T, N>& v) {
  w.seq(N);
  for (const auto& item : v) write_value(w, item);
}

// A list; a list of bytes is a sequence of one-byte integers (ValueWriter::bytes writes a byte string).
template <class T>
void write_value(ValueWriter& w, const std::vector<T>& v) {
  w.seq(v.size());
  for (const auto& item : v) write_value(w, item);
}

namespace value_codec_detail {
template <class T>
ValueStatus assign(ValueResult<T> r, T& v) {
  if (!r) return std::unexpected(std::move(r.error()));
  v = std::move(*r);
  return {};
}
}  // namespace value_codec_detail

inline ValueStatus read_value(ValueReader& r, bool& v) { return value_codec_detail::assign(r.read_bool(), v); }

template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) ValueStatus read_value(ValueReader& r, T& v) {
  return value_codec_detail::assign(r.read_uint<T>(), v);
}

template <std::signed_integral T>
ValueStatus read_value(ValueReader& r, T& v) {
  return value_codec_detail::assign(r.read_int<T>(), v);
}

inline ValueStatus read_value(ValueReader& r, float& v) { return value_codec_detail::assign(r.read_f32(), v); }

inline ValueStatus read_value(ValueReader& r, std::string& v) {
  auto s = r.read_text();
  if (!s) return std::unexpected(std::move(s.error()));
  v.assign(*s);
  return {};
}

template <class T>
ValueStatus read_value(ValueReader& r, std::optional<T>& v) {
  auto none = r.take_none();
  if (!none) return std::unexpected(std::move(none.error()));
  if (*none) {
    v.reset();
    return {};
  }
  T item{};
  if (auto s = read_value(r, item); !s) return s;
  v = std::move(item);
  return {};
}

template <class T, size_t N>
ValueStatus read_value(ValueReader& r, std::array<T, N>& v) {
  auto count = r.begin_seq();
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count != N) {
    return std::unexpected(
        ValueError{ValueError::Kind::Mismatch,
                   "invalid length " + std::to_string(*count) + ", expected an array of length " + std::to_string(N)});
  }
  for (auto& item : v) {
    if (auto s = read_value(r, item); !s) return s;
  }
  r.end_nested();
  return {};
}

template <class T>
ValueStatus read_value(ValueReader& r, std::vector<T>& v) {
  if constexpr (std::same_as<T, uint8_t>) {
    return value_codec_detail::assign(r.read_bytes(), v);
  } else {
    auto count = r.begin_seq();
    if (!count) return std::unexpected(std::move(count.error()));
    v.clear();
    v.reserve(std::min(*count, ValueReader::kMaxReserve));
    for (uint64_t i = 0; i < *count; ++i) {
      T item{};
      if (auto s = read_value(r, item); !s) return s;
      v.push_back(std::move(item));
    }
    r.end_nested();
    return {};
  }
}

// --- records -----------------------------------------------------------------------------------------------

inline constexpr bool kRequired = true;

// One key of a record: its name and whether a record without it is rejected.
struct FieldSpec {
  std::string_view name;
  bool required = false;
};

// Reads a map into a record. Entries may come in any order; a key that names no field is skipped with its
// value, a key met twice fails with "duplicate field `{key}`", and once the map has ended the first
// required field that was not met fails with "missing field `{key}`". `read_field(index, reader)` reads the
// value of field `index` of `fields`. None and unit read as a map without entries. At most 64 fields.
template <class F>
ValueStatus read_fields(ValueReader& r, std::span<const FieldSpec> fields, F&& read_field) {
  uint64_t seen = 0;
  auto status = r.read_map([&](std::string_view key, ValueReader& r) -> ValueStatus {
    for (size_t i = 0; i < fields.size() && i < 64; ++i) {
      if (fields[i].name != key) continue;
      if (seen >> i & 1) return std::unexpected(ValueError::duplicate_field(key));
      seen |= uint64_t{1} << i;
      return read_field(i, r);
    }
    return r.skip();
  });
  if (!status) return status;
  for (size_t i = 0; i < fields.size() && i < 64; ++i) {
    if (fields[i].required && !(seen >> i & 1)) return std::unexpected(ValueError::missing_field(fields[i].name));
  }
  return {};
}

// --- documents ---------------------------------------------------------------------------------------------

// The document of `value`: the header 50 6F 74 00, then the value.
template <class T>
std::vector<uint8_t> encode_value_document(const T& value) {
  ValueWriter w;
  write_value(w, value);
  return std::move(w).take();
}

// The bytes after the header of a document, or an error when `bytes` do not start with one. The header is
// accepted when its four bytes (zero-padded when shorter) as a little-endian u32 v give
// v & 0xFE746F50 == 0x00746F50: the magic bits are set and the version is 0 or 1.
ValueResult<std::span<const uint8_t>> value_document_body(std::span<const uint8_t> bytes);

// Reads one document of T: the header, exactly one value, and nothing after it.
template <std::default_initializable T>
ValueResult<T> decode_value_document(std::span<const uint8_t> bytes) {
  auto body = value_document_body(bytes);
  if (!body) return std::unexpected(std::move(body.error()));
  ValueReader r(*body);
  T value{};
  if (auto s = read_value(r, value); !s) return std::unexpected(std::move(s.error()));
  if (!r.at_end()) return std::unexpected(ValueError{ValueError::Kind::TrailingBytes, "trailing bytes"});
  return value;
}

}  // namespace klib
