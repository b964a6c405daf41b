#pragma once

// GameError: the one error of the game's own fallible operations (the scene store, the thumbnail cache, the
// thumbnail rendering): either a message of the game's own, or the error it wraps (a database error, an
// operating-system I/O error, an error of the compact value encoding). What the player sees is `text()`: the
// message, or the wrapped error's own text ("DB data err: ..." for a damaged row).
//
//   klib::Future<knockrow::GameResult<void>> save(...);
//   if (!r) show(kgui::LcText{287, {r.error().text()}});

#include <expected>
#include <string>
#include <system_error>
#include <variant>

#include "kdb/db_storage/db_error.h"
#include "klib/serialize/value_codec/value_error.h"

namespace knockrow {

struct GameError {
  // An I/O failure of the operating system, with what was being done ("cannot read cache.db").
  struct Io {
    std::string what;
    std::error_code code;
  };
  using Cause = std::variant<std::string, kdb::DBError, Io, klib::ValueError>;

  GameError(std::string message) : cause(std::move(message)) {}   // NOLINT: a message is an error
  GameError(kdb::DBError error) : cause(std::move(error)) {}      // NOLINT: so is every wrapped error
  GameError(Io error) : cause(std::move(error)) {}                // NOLINT
  GameError(klib::ValueError error) : cause(std::move(error)) {}  // NOLINT

  std::string text() const;
  const kdb::DBError* db_error() const { return std::get_if<kdb::DBError>(&cause); }

  Cause cause;
};

template <class T>
using GameResult = std::expected<T, GameError>;

}  // namespace knockrow
