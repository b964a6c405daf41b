/*
 * Builds the errors that typed row access reports: `get` failures become value-format errors,
 * while rows read in order give data errors with a fixed prefix before the decoder's text.
 */
#include "kdb/db_collections/db_bytes_list/serializable_bytes_list.h"

#include <string>

namespace kdb {

DBError value_format_error(const klib::ValueError& error) { return DBError::value_format(ForeignError{error.text}); }

DBError row_decode_error(const klib::ValueError& error) {
  return DBError::owned(DBErrorKind::DBDataErr, "Bytes list row decode error : " + error.text);
}

DBError json_row_error(std::string_view parser_text) {
  return DBError::owned(DBErrorKind::DBDataErr, "Bytes list get json error : " + std::string(parser_text));
}

}  // namespace kdb
