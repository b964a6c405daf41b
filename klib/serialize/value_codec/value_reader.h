#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "klib/serialize/value_codec/value_error.h"

namespace klib {

using ValueStatus = std::expected<void, ValueError>;
template <class T>
using ValueResult = std::expected<T, ValueError>;

// Reads the value of one document of the compact value encoding (the bytes after its header). Each read
// takes the next value and converts it to the requested type where the encoding allows (narrower integers
// into wider ones, small integers and exact binary64 into f32, none and unit into zero or an empty
// container); anything else is an error, and after an error the reader is not used again. Texts, names and
// byte strings are views into the input.
class ValueReader {
 public:
  // Nesting of sequences, maps and named values beyond this depth is refused.
  static constexpr unsigned kMaxDepth = 128;
  // A list never reserves room for more elements than this up front, whatever its header announces.
  static constexpr uint64_t kMaxReserve = 131072;

  explicit ValueReader(std::span<const uint8_t> body) : data_(body) {}

  // Reads the next value into `value` through read_value (value_codec.h).
  template <class T>
  ValueStatus read(T& value);

  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) ValueResult<T> read_uint() {
    auto v = read_unsigned(sizeof(T));
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<T>(*v);
  }
  template <std::signed_integral T>
  ValueResult<T> read_int() {
    auto v = read_signed(sizeof(T));
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<T>(*v);
  }
  ValueResult<float> read_f32();
  ValueResult<bool> read_bool();
  // A bytes atom holding UTF-8, or a symbol. Keys and variant names are read the same way.
  ValueResult<std::string_view> read_text();
  // A bytes atom, or a sequence of integers that are byte values.
  ValueResult<std::vector<uint8_t>> read_bytes();
  // Takes a none value if one comes next; true when it did (an absent optional value).
  ValueResult<bool> take_none();
  // A named value: the variant name; the variant's own value follows and is read next.
  ValueResult<std::string_view> read_variant_name();

  // A sequence (none and unit read as empty): `each(reader)` reads one element per call.
  template <class F>
  ValueStatus read_seq(F&& each);
  // The element count of a sequence; its elements follow, then end_nested().
  ValueResult<uint64_t> begin_seq();

  // A map with a count or an open map (none and unit read as empty): `each(key, reader)` is called per entry
  // and reads or skips the entry's value.
  template <class F>
  ValueStatus read_map(F&& each);

  // Reads past one value of any kind without building it.
  ValueStatus skip();

  void end_nested() { --depth_; }
  bool at_end() const { return pos_ == data_.size(); }

 private:
  struct Atom {
    uint8_t kind;
    uint64_t arg;
    size_t header_len;
  };
  struct MapStart {
    bool open;
    uint64_t count;
  };

  ValueResult<Atom> peek_atom() const;
  ValueResult<Atom> next_atom();
  ValueResult<std::span<const uint8_t>> take(uint64_t n);
  ValueResult<uint64_t> read_unsigned(unsigned target_bytes);
  ValueResult<int64_t> read_signed(unsigned target_bytes);
  // An integer atom's payload: the value zero- or sign-extended to 64 bits, its width, and whether it is
  // beyond 64 bits.
  struct Integer {
    uint64_t bits;
    unsigned width;
    bool is_signed;
    bool over_64;
  };
  ValueResult<Integer> integer_payload(const Atom& atom);
  ValueResult<std::string_view> symbol(const Atom& atom);
  ValueResult<MapStart> begin_map();
  ValueResult<bool> at_open_map_end();
  ValueStatus enter();
  static ValueError mismatch(std::string_view expected, const Atom& found);

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  unsigned depth_ = 0;
  std::vector<std::string_view> symbols_;
};

template <class F>
ValueStatus ValueReader::read_seq(F&& each) {
  auto count = begin_seq();
  if (!count) return std::unexpected(std::move(count.error()));
  for (uint64_t i = 0; i < *count; ++i) {
    if (auto s = each(*this); !s) return s;
  }
  end_nested();
  return {};
}

template <class F>
ValueStatus ValueReader::read_map(F&& each) {
  auto start = begin_map();
  if (!start) return std::unexpected(std::move(start.error()));
  for (uint64_t i = 0; start->open || i < start->count; ++i) {
    if (start->open) {
      auto end = at_open_map_end();
      if (!end) return std::unexpected(std::move(end.error()));
      if (*end) break;
    }
    auto key = read_text();
    if (!key) return std::unexpected(std::move(key.error()));
    if (auto s = each(*key, *this); !s) return s;
  }
  end_nested();
  return {};
}

}  // namespace klib
