#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace klib {

// An error of the compact value encoding: the decoder's own failures, and the messages that record readers
// build (missing, duplicate or unknown keys and variants, invalid values).
struct ValueError {
  enum class Kind : uint8_t {
    BadHeader,             // not a document of this encoding
    TrailingBytes,         // bytes left after the document's value
    UnexpectedEnd,         // a header or payload runs past the input
    UnknownSpecial,        // a special value above 6
    UnsupportedByteCount,  // an integer or float width the encoding does not have
    UnknownSymbol,         // a symbol reference beyond the document's symbol table
    InvalidUtf8,           // a text or name that is not UTF-8
    LossyCast,             // a number that the target type cannot hold exactly
    Mismatch,              // a value of another kind than the one expected
    TooDeep,               // values nested deeper than the reader allows
    Message,               // a record reader's own message
  };

  Kind kind;
  std::string text;

  const std::string& message() const { return text; }
  bool operator==(const ValueError&) const = default;

  static ValueError custom(std::string text) { return {Kind::Message, std::move(text)}; }
  static ValueError missing_field(std::string_view key);
  static ValueError duplicate_field(std::string_view key);
  // "unknown variant `{name}`, expected one of `A`, `B`, `C`"
  static ValueError unknown_variant(std::string_view name, std::initializer_list<std::string_view> expected);
  // "invalid value: {value}, expected one of: {a}, {b}, ..."
  static ValueError invalid_value(uint64_t value, std::initializer_list<uint64_t> expected);
};

}  // namespace klib
