#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace klib {

// FNV-1a, 64-bit: the hash of the string-keyed registries and their keys. Integers are fed as their
// little-endian bytes at full width; byte strings as their length (u64) followed by their bytes.
class Fnv1a64 {
 public:
  static constexpr uint64_t kOffset = 0xcbf29ce484222325ULL;
  static constexpr uint64_t kPrime = 0x100000001b3ULL;

  void write_raw(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) state_ = (state_ ^ p[i]) * kPrime;
  }
  template <std::integral T>
  void write_int(T v) {
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(v);
    for (size_t i = 0; i < sizeof(T); ++i) {
      uint8_t byte = static_cast<uint8_t>(u >> (8 * i));
      write_raw(&byte, 1);
    }
  }
  void write_bytes(std::span<const uint8_t> bytes) {
    write_int<uint64_t>(bytes.size());
    write_raw(bytes.data(), bytes.size());
  }
  uint64_t finish() const { return state_; }

 private:
  uint64_t state_ = kOffset;
};

// How a key is fed to the hash. Key types of other modules add their own overload of `feed_hash`
// beside the type (found by argument-dependent lookup), feeding their fields in declaration order.
template <std::integral T>
void feed_hash(Fnv1a64& h, T v) {
  if constexpr (std::same_as<T, bool>) {
    h.write_int(uint8_t{v});
  } else {
    h.write_int(v);
  }
}
// An enumeration as its variant number; variants with fields feed them after it in their own overload.
template <class E>
requires std::is_enum_v<E>
void feed_hash(Fnv1a64& h, E e) { h.write_int(static_cast<uint64_t>(e)); }
inline void feed_hash(Fnv1a64& h, std::span<const uint8_t> bytes) { h.write_bytes(bytes); }
inline void feed_hash(Fnv1a64& h, std::string_view s) {
  h.write_bytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}
inline void feed_hash(Fnv1a64& h, const std::string& s) { feed_hash(h, std::string_view(s)); }
inline void feed_hash(Fnv1a64& h, const std::vector<uint8_t>& bytes) { h.write_bytes(bytes); }
// A path by its components, so that paths that compare equal ("a//b" and "a/b") hash equal.
inline void feed_hash(Fnv1a64& h, const std::filesystem::path& path) {
  for (const auto& part : path) feed_hash(h, std::string_view(part.native()));
}
// A shared pointer that compares by identity hashes as the address of its value.
template <class T>
void feed_hash(Fnv1a64& h, const std::shared_ptr<T>& p) {
  h.write_int<uint64_t>(reinterpret_cast<uintptr_t>(p.get()));
}

template <class T>
uint64_t fnv1a_hash_of(const T& value) {
  Fnv1a64 h;
  feed_hash(h, value);
  return h.finish();
}

// Hasher for standard hash maps whose keys hash as above.
struct Fnv1aHash {
  template <class T>
  size_t operator()(const T& value) const {
    return fnv1a_hash_of(value);
  }
};

}  // namespace klib
