/*
 * Gives column storage one error type that wraps the errors of the layers below it. The factory
 * functions set the kind together with its matching detail, and message() relies on that match.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "klib/common_storage/io_error.h"
#include "klib/serialize/cs_serialize_err.h"
#include "klib/storage/num_compactor/num_compactor_error.h"

namespace klib {

// The error of the column storage.
struct ColumnStorageError {
  enum class Kind : uint8_t { DataErr, CSSerializeErr, NumCompactorErr, IOErr, Err };

  Kind kind;
  std::string text;  // DataErr, and the general error of Err
  // Holds the alternative that `kind` names, and monostate for DataErr and Err. On a mismatch
  // std::get in message() would throw.
  std::variant<std::monostate, klib::CSSerializeErr, NumCompactorError, IoError> inner;

  static ColumnStorageError data(std::string_view text) { return {Kind::DataErr, std::string(text), {}}; }
  static ColumnStorageError serialize(klib::CSSerializeErr e) { return {Kind::CSSerializeErr, {}, std::move(e)}; }
  static ColumnStorageError num(NumCompactorError e) { return {Kind::NumCompactorErr, {}, std::move(e)}; }
  static ColumnStorageError io(IoError e) { return {Kind::IOErr, {}, std::move(e)}; }
  static ColumnStorageError err(std::string text) { return {Kind::Err, std::move(text), {}}; }

  std::string message() const;
};

template <class T>
using ColumnResult = std::expected<T, ColumnStorageError>;

}  // namespace klib
