#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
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

  std::vector<uint8_t> take() && { return std::vector<uint8_t>(buf_.get(), buf_.get() + size_); }

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Names come mostly from the same string literals: a slot per literal address skips hashing them.
  struct RecentName {
    const char* data = nullptr;
    std::string_view name;  // the table's own copy
    uint64_t id = 0;
  };
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  // `n` writable bytes at the end of the output. The buffer grows with realloc, which can often extend it
  // in place instead of copying and touching fresh memory at every doubling.
  uint8_t* extend(size_t n) {
    if (capacity_ - size_ < n) grow(n);
    uint8_t* p = buf_.get() + size_;
    size_ += n;
    return p;
  }
  void grow(size_t n);
  void put(std::span<const uint8_t> bytes);
  void atom(uint8_t kind, uint64_t arg);
  void fixed(uint8_t kind, uint64_t value, unsigned width);
  uint64_t symbol_id(std::string_view name, bool& is_new);

  std::unique_ptr<uint8_t, Free> buf_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  std::unordered_map<std::string, uint64_t, NameHash, std::equal_to<>> symbols_;
  std::array<RecentName, 64> recent_{};
};

}  // namespace klib
