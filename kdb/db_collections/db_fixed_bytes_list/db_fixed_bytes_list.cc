/*
 * Builds the errors that the header's list templates return for pieces of a wrong length and heads
 * that contradict their box.
 */
#include "kdb/db_collections/db_fixed_bytes_list/db_fixed_bytes_list.h"

#include <fmt/format.h>

namespace kdb {

DBError unmatched_piece_len_error(uint64_t piece_len, uint32_t elem_size) {
  return DBError::owned(DBErrorKind::ErrMsg, fmt::format("Unmatched bytes piece len: {}, {}", piece_len, elem_size));
}

DBError invalid_bytes_list_info_error() { return DBError::owned(DBErrorKind::DBDataErr, "invalid bytes list info"); }

}  // namespace kdb
