#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "klib/utils/compact_int/compact_int.h"

namespace klib {

// The error of the const-size serialisation.
struct CSSerializeErr {
  enum class Kind : uint8_t {
    UnexpectedBufEnd,   // `text` is the type name
    UnexpectedDataEnd,  // `text` is the type name
    UnexpectedByte,     // `text` is the type name, `byte` the byte read
    EnumValueErr,       // `text` is the message
    CompactIntError,    // `inner` is the cause
    Msg,                // `text` is the message
  };

  Kind kind;
  std::string text;
  uint8_t byte = 0;
  std::optional<klib::CompactIntError> inner;

  static CSSerializeErr unexpected_buf_end(std::string ty) { return {Kind::UnexpectedBufEnd, std::move(ty)}; }
  static CSSerializeErr unexpected_data_end(std::string ty) { return {Kind::UnexpectedDataEnd, std::move(ty)}; }
  static CSSerializeErr unexpected_byte(std::string ty, uint8_t b) { return {Kind::UnexpectedByte, std::move(ty), b}; }
  static CSSerializeErr enum_value(std::string msg) { return {Kind::EnumValueErr, std::move(msg)}; }
  static CSSerializeErr msg(std::string m) { return {Kind::Msg, std::move(m)}; }
  static CSSerializeErr compact_int(klib::CompactIntError e) { return {Kind::CompactIntError, {}, 0, std::move(e)}; }
  // The EnumValueErr of a stored number that names no variant of the enum `enum_name`.
  static CSSerializeErr no_discriminant(std::string_view enum_name, uint64_t value);

  std::string message() const;
  // The wrapped error: the CompactIntError of that variant, none for the others.
  const klib::CompactIntError* cause() const { return inner ? &*inner : nullptr; }
};

}  // namespace klib
