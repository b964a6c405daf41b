#pragma once

#include <cstdint>
#include <string>

namespace klib {

// An I/O-style error: a kind and a message. Codec failures carry the codec's own text.
struct IoError {
  enum class Kind : uint8_t { InvalidData, InvalidInput, UnexpectedEof, OutOfMemory, Other };

  Kind kind;
  std::string text;

  const std::string& message() const { return text; }
  bool operator==(const IoError&) const = default;
};

}  // namespace klib
