/*
 * Turns a column storage error into text, a prefix for its kind followed by the stored text or the
 * inner error's message.
 */
#include "klib/common_storage/common_storage.h"

namespace klib {

std::string ColumnStorageError::message() const {
  switch (kind) {
    case Kind::DataErr: return "Data err: " + text;
    case Kind::CSSerializeErr:
      return "Fts const size serialize err: " + std::get<klib::CSSerializeErr>(inner).message();
    case Kind::NumCompactorErr: return "Num compactor err: " + std::get<NumCompactorError>(inner).message();
    case Kind::IOErr: return "IO err: " + std::get<IoError>(inner).message();
    case Kind::Err: return "Err: " + text;
  }
  // Reached only if `kind` holds none of the listed values.
  return {};
}

}  // namespace klib
