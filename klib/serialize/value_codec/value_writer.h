#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace klib {

// Writes one document of the compact self-describing value encoding: the header 50 6F 74 00, then one value
// made of atoms. Every atom is a header byte (kind in bits 7-5, bit 4 "more", the argument's low four bits)
// followed, when "more" is set, by the rest of the argument as a LEB128, always in the shortest form.
//
// A record is written as a map: map(count), then key(name) and the field's value for each field written.
// Names go through the document's symbol table: the first time a name is written it is spelled out, later
// it is a reference to its number. Writing into memory cannot fail.
class ValueWriter {
 public:
  ValueWriter();

  void u64(uint64_t value);  // the shortest of 1, 2, 3, 4, 6 or 8 bytes
  void i64(int64_t value);   // the shortest of 1, 2, 3, 4, 6 or 8 bytes, two's complement
  void f32(float value);     // binary16 when that holds the value exactly, else binary32
  void boolean(bool value);
  void none();
  void unit();
  void bytes(std::span<const uint8_t> data);
  void text(std::string_view s);  // a bytes atom of the UTF-8
  void seq(uint64_t count);       // a sequence header; `count` values follow
  void map(uint64_t count);       // a map header; `count` key/value pairs follow
  void key(std::string_view name);
  void variant(std::string_view name);  // the named marker and the variant name; the variant's value follows

  // A map entry: the key, then the value through write_value (value_codec.h).
  template <class T>
  void field(std::string_view name, const T& value);
  template <class T>
  void write(const T& value);

  const std::vector<uint8_t>& bytes_so_far() const { return out_; }
  std::vector<uint8_t> take() && { return std::move(out_); }

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  void atom(uint8_t kind, uint64_t arg);
  void fixed(uint8_t kind, uint64_t value, unsigned width);

  std::vector<uint8_t> out_;
  std::unordered_map<std::string, uint64_t, NameHash, std::equal_to<>> symbols_;
};

}  // namespace klib
