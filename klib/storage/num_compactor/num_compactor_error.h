/*
 * Describes one failure of the number decoder as a kind plus the detail that belongs to it. The
 * factories set both together, and message() uses the kind to pick which detail to print.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "klib/serialize/cs_serialize_err.h"
#include "klib/utils/compact_int/compact_int.h"

namespace klib {

// The error of the number compactor.
struct NumCompactorError {
  enum class Kind : uint8_t { CSSerializeErr, CompactIntErr, DataErr, BitCodingError };

  Kind kind;
  std::string text;  // DataErr, BitCodingError
  // Must be set when kind is CSSerializeErr, since message() dereferences it without a check; the
  // same holds for compact with CompactIntErr.
  std::optional<klib::CSSerializeErr> cs;
  std::optional<klib::CompactIntError> compact;

  static NumCompactorError data(std::string_view text) { return {Kind::DataErr, std::string(text)}; }
  static NumCompactorError bit_coding(std::string text) { return {Kind::BitCodingError, std::move(text)}; }
  static NumCompactorError serialize(klib::CSSerializeErr e) { return {Kind::CSSerializeErr, {}, std::move(e)}; }
  // A varint that cannot be read, as the const-size serialisation reports it.
  static NumCompactorError varint(klib::CompactIntError e) {
    // The kind becomes CSSerializeErr and compact stays empty, so the message starts with "Fts
    // const size serialize err: ".
    return serialize(CSSerializeErr::compact_int(std::move(e)));
  }

  std::string message() const {
    switch (kind) {
      case Kind::CSSerializeErr: return "Fts const size serialize err: " + cs->message();
      case Kind::CompactIntErr: return "Compact int err: " + compact->message();
      case Kind::DataErr: return "Data err: " + text;
      case Kind::BitCodingError: return "BitCodingError: " + text;
    }
    // Reached only if kind holds none of the listed values.
    return {};
  }
};

}  // namespace klib
