#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "kdb/db_storage/db_types.h"
#include "klib/common_storage/io_error.h"
#include "klib/serialize/cs_serialize_err.h"
#include "klib/utils/compact_int/compact_int.h"

namespace kdb {

class DBError;

// The general error value: what box accesses return. It carries a database error, an operating-system
// error or a plain message; database code turns it back into `DBError::Err`.
class GeneralError {
 public:
  explicit GeneralError(DBError cause);
  explicit GeneralError(std::error_code os_error);
  explicit GeneralError(std::string message) : text_(std::move(message)) {}

  std::string message() const;
  // The carried database error, or null when the cause is an operating-system error.
  const DBError* db_error() const { return db_.get(); }
  std::error_code os_error() const { return os_; }

 private:
  std::shared_ptr<const DBError> db_;
  std::error_code os_;
  std::string text_;
};

// A failed UTF-8 conversion: the bytes and the position up to which they were valid.
struct Utf8Error {
  std::vector<uint8_t> bytes;
  size_t valid_up_to = 0;
  std::string message() const;
};

// The error of an outside encoding (the compact serialisation, the self-describing value encoding).
struct ForeignError {
  std::string text;
};

// The 38 kinds of database error, in their fixed order (their names and texts are part of the stored and
// shown behaviour: never renumber or rename them).
//
// Which kind a new failure takes:
//   DBDataErr      what was read from the file is inconsistent (a chain, a record, a tree): damage, never a
//                  caller's mistake. The text says what was found.
//   DBDataDirty    the database refuses because an earlier storage step failed half-way (`DB::dirty`).
//   IOErr          the operating system or a codec failed (`DBError::io`).
//   ResOccupied    something is held by another user: a locked file, a box another transaction holds or that
//                  is gone.
//   InvalidParam   the caller asked for something the collection cannot do with these arguments (a range
//                  past the end, a size out of bounds, a map used in a way its kind forbids).
//   InvalidOpt     an operation that would take a value past what the stored format can hold (an overflow).
//   ValueNotFound  a lookup by id or position found nothing where the caller may expect that to happen.
//   LogicErr       the caller broke the protocol of an API (a removal twice, an unusable editor reused);
//                  a bug of the caller, reported instead of crashing.
//   UnmatchedMeta, UnmatchedMagicNum, InvalidDBType, InvalidDBCfg, DBVerImcompatible
//                  the file's head or a record's tag is not one this code writes.
//   WrongBoxType, BoxAlreadyInited
//                  a box opened as a collection it does not hold.
//   PathAlreadyExist, PathNotFound, PathTypeNotMatch, UnexpectedEmptyPath
//                  the schema's path operations; they carry the path.
//   ErrMsg         a fixed message that fits none of the above; prefer a kind above for new code.
//   Err            a wrapped general error (`GeneralError`) handed back from a box access.
//   Utf8Err, SerializeErr, BinSerializeErr, CSSerializeErr, CompactIntErr, ValueFormatErr
//                  the failure of an encoding, wrapping that encoding's own error.
// The remaining kinds (DBDestoried, DBBpxPartVersion, InvalidRange, KeyNotExist, NotReady, BoxDataTypeNotMatch,
// PosNotInPartsRange, DataChangedOnIter, EnumValueErr, DevBitWithErr, PosIdxOverflow) keep their place in the
// order and their texts; nothing here raises them today.
enum class DBErrorKind : uint8_t {
  Err,
  LogicErr,
  UnmatchedMagicNum,
  InvalidDBType,
  InvalidDBCfg,
  IOErr,
  Utf8Err,
  DBDestoried,
  SerializeErr,
  BinSerializeErr,
  CSSerializeErr,
  CompactIntErr,
  DBDataErr,
  DBDataDirty,
  DBBpxPartVersion,
  InvalidRange,
  DBVerImcompatible,
  WrongBoxType,
  ValueNotFound,
  KeyNotExist,
  NotReady,
  InvalidOpt,
  InvalidParam,
  UnmatchedMeta,
  BoxDataTypeNotMatch,
  ErrMsg,
  PathAlreadyExist,
  PathNotFound,
  PathTypeNotMatch,
  UnexpectedEmptyPath,
  BoxAlreadyInited,
  PosNotInPartsRange,
  DataChangedOnIter,
  EnumValueErr,
  DevBitWithErr,
  PosIdxOverflow,
  ResOccupied,
  ValueFormatErr,
};

std::string_view kind_name(DBErrorKind kind);

// What a `DBError` hands on as its wrapped cause.
using DBErrorCause =
    std::variant<std::monostate, const GeneralError*, std::error_code, const Utf8Error*, const ForeignError*,
                 const klib::CSSerializeErr*, const klib::CompactIntError*, const klib::IoError*>;

// The one error of every fallible database operation, with fixed English texts.
class DBError {
 public:
  // A kind that carries nothing (UnmatchedMagicNum, DBDataDirty, PathNotFound, ...).
  explicit DBError(DBErrorKind kind);
  // A kind that carries a constant text fixed where the error is raised (LogicErr, ValueNotFound, ...).
  DBError(DBErrorKind kind, const char* constant_text);
  // A kind that carries a text composed at run time (DBDataErr, ErrMsg, ResOccupied, ...).
  static DBError owned(DBErrorKind kind, std::string text);

  static DBError err(GeneralError general);
  static DBError io(std::error_code os_error);
  // IOErr carrying a codec's failure (a block that does not compress or decompress), with the codec's text.
  static DBError io(klib::IoError error);
  static DBError utf8(Utf8Error error);
  static DBError cs_serialize(klib::CSSerializeErr error);
  static DBError compact_int(klib::CompactIntError error);
  static DBError bin_serialize(ForeignError error);
  static DBError value_format(ForeignError error);
  static DBError path_already_exist(DBPath path);
  static DBError path_not_found(DBPath path);
  static DBError path_type_not_match(DBPath path);
  static DBError box_already_inited(DBBoxDataType present, DBBoxDataType wanted);

  DBErrorKind kind() const { return kind_; }
  // The message shown to users and written into logs.
  std::string message() const;
  // The form used where an error is dumped: the kind's name, then what it carries in parentheses.
  std::string diagnostic() const;
  DBErrorCause source() const;
  // The carried text of a kind with a constant or owned text; empty otherwise.
  std::string_view text() const;
  // The path a schema error carries; null for other errors.
  const DBPath* path() const { return std::get_if<DBPath>(&payload_); }

 private:
  using Payload = std::variant<std::monostate, std::string_view, std::string, GeneralError, std::error_code, Utf8Error,
                               ForeignError, klib::CSSerializeErr, klib::CompactIntError, klib::IoError, DBPath,
                               std::pair<DBBoxDataType, DBBoxDataType>>;
  DBError(DBErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  std::string payload_text() const;

  DBErrorKind kind_;
  Payload payload_;
};

// DBDataErr with its text: stored data a reader cannot accept.
inline DBError data_err(const char* what) { return DBError::owned(DBErrorKind::DBDataErr, what); }

// Whether `e` says that stored bytes are damaged: they fail a check (DBDataErr) or do not decode (IOErr
// carrying a codec's failure), as opposed to an operating-system error or a caller's mistake.
bool is_stored_damage(const DBError& e);

template <class T>
using DBResult = std::expected<T, DBError>;

// "Conflict write on box data": a transaction changes a box that another one holds.
DBError conflict_write_error();

}  // namespace kdb
