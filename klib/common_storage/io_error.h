#pragma once

#include <cstdint>
#include <string>

namespace klib {

// An I/O-style error: a kind and a message. Codec failures carry the codec's own text.
struct IoError {
  // TooLarge: the result would pass a bound the caller set.
  enum class Kind : uint8_t { InvalidData, InvalidInput, UnexpectedEof, OutOfMemory, Other, TooLarge };

  Kind kind;
  std::string text;

  const std::string& message() const { return text; }
  bool operator==(const IoError&) const = default;
};

}  // namespace klib
