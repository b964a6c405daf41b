/*
 * Builds, classifies and prints the database's errors. The two public constructors and `owned`
 * check the kind against `carries`, while the named factories choose the kind themselves and skip
 * that check. `message` and `diagnostic` both take the carried text from `payload_text`; `source`
 * hands out a wrapped cause instead. A new kind has to be added to the enum, `kind_name`,
 * `message` and, if it carries something, `carries`.
 */
#include "kdb/db_storage/db_error.h"

#include <fmt/format.h>

#include "kdb/db_utils/fatal.h"

namespace kdb {

namespace {

// Which payload each kind carries.
enum class Carries { Nothing, Constant, Owned, Special };

// Says which of the checked ways may build a kind. A kind not listed falls to `Nothing`, so only
// the constructor without a text accepts it. PathNotFound and PathTypeNotMatch are in that group
// although their factories attach a path, so they can be built with or without one.
Carries carries(DBErrorKind kind) {
  using K = DBErrorKind;
  switch (kind) {
    case K::LogicErr:
    case K::InvalidDBType:
    case K::InvalidDBCfg:
    case K::ValueNotFound:
    case K::NotReady:
    case K::InvalidOpt:
    case K::InvalidParam:
    case K::DevBitWithErr:
    case K::PosIdxOverflow: return Carries::Constant;
    case K::SerializeErr:
    case K::DBDataErr:
    case K::UnmatchedMeta:
    case K::ErrMsg:
    case K::EnumValueErr:
    case K::ResOccupied: return Carries::Owned;
    // These fit none of the three checked ways and come only from their own factories, which
    // guarantees that the payload has the matching type.
    case K::Err:
    case K::IOErr:
    case K::Utf8Err:
    case K::BinSerializeErr:
    case K::CSSerializeErr:
    case K::CompactIntErr:
    case K::PathAlreadyExist:
    case K::BoxAlreadyInited:
    case K::ValueFormatErr: return Carries::Special;
    default: return Carries::Nothing;
  }
}

}  // namespace

// The cause sits behind a pointer because a `DBError` can itself hold a `GeneralError`, and
// neither type could contain the other directly. Copies share the one constant cause.
GeneralError::GeneralError(DBError cause) : db_(std::make_shared<const DBError>(std::move(cause))) {}
GeneralError::GeneralError(std::error_code os_error) : os_(os_error) {}

std::string GeneralError::message() const {
  // A database cause comes first, then the plain text; the operating-system code speaks only when
  // both are absent.
  if (db_) return db_->message();
  return text_.empty() ? os_.message() : text_;
}

std::string Utf8Error::message() const {
  // The count runs from the first bad byte to the end of the input, not just over the bad
  // sequence: 5 bytes valid up to 3 report 2 bytes from index 3.
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bytes.size() - valid_up_to, valid_up_to);
}

std::string_view kind_name(DBErrorKind kind) {
  // Indexed by the enum's value, so the order must be the same as in `DBErrorKind`.
  static constexpr std::string_view names[] = {
      "Err",
      "LogicErr",
      "UnmatchedMagicNum",
      "InvalidDBType",
      "InvalidDBCfg",
      "IOErr",
      "Utf8Err",
      "DBDestoried",
      "SerializeErr",
      "BinSerializeErr",
      "CSSerializeErr",
      "CompactIntErr",
      "DBDataErr",
      "DBDataDirty",
      "DBBpxPartVersion",
      "InvalidRange",
      "DBVerImcompatible",
      "WrongBoxType",
      "ValueNotFound",
      "KeyNotExist",
      "NotReady",
      "InvalidOpt",
      "InvalidParam",
      "UnmatchedMeta",
      "BoxDataTypeNotMatch",
      "ErrMsg",
      "PathAlreadyExist",
      "PathNotFound",
      "PathTypeNotMatch",
      "UnexpectedEmptyPath",
      "BoxAlreadyInited",
      "PosNotInPartsRange",
      "DataChangedOnIter",
      "EnumValueErr",
      "DevBitWithErr",
      "PosIdxOverflow",
      "ResOccupied",
      "ValueFormatErr",
  };
  // Catches a missing or extra name, but not two names that changed places.
  static_assert(std::size(names) == size_t(DBErrorKind::ValueFormatErr) + 1);
  return names[size_t(kind)];
}

DBError::DBError(DBErrorKind kind) : kind_(kind) {
  KDB_CHECK(carries(kind) == Carries::Nothing, "DBError kind needs a payload");
}

// Keeps only a view of the text, so the characters must outlive every copy of the error, as a
// string literal does. Text composed at run time goes through `owned`.
DBError::DBError(DBErrorKind kind, const char* constant_text) : kind_(kind), payload_(std::string_view(constant_text)) {
  KDB_CHECK(carries(kind) == Carries::Constant, "DBError kind does not carry a constant text");
}

DBError DBError::owned(DBErrorKind kind, std::string text) {
  KDB_CHECK(carries(kind) == Carries::Owned, "DBError kind does not carry an owned text");
  return DBError(kind, Payload(std::move(text)));
}

DBError DBError::err(GeneralError general) { return DBError(DBErrorKind::Err, Payload(std::move(general))); }
// Shares its kind with the codec overload below. The payload type is what tells the two apart
// later, in `source` and `is_stored_damage`.
DBError DBError::io(std::error_code os_error) { return DBError(DBErrorKind::IOErr, Payload(os_error)); }
DBError DBError::io(klib::IoError error) { return DBError(DBErrorKind::IOErr, Payload(std::move(error))); }
DBError DBError::utf8(Utf8Error error) { return DBError(DBErrorKind::Utf8Err, Payload(std::move(error))); }
DBError DBError::cs_serialize(klib::CSSerializeErr error) {
  return DBError(DBErrorKind::CSSerializeErr, Payload(std::move(error)));
}
DBError DBError::compact_int(klib::CompactIntError error) {
  return DBError(DBErrorKind::CompactIntErr, Payload(std::move(error)));
}
DBError DBError::bin_serialize(ForeignError error) {
  return DBError(DBErrorKind::BinSerializeErr, Payload(std::move(error)));
}
DBError DBError::value_format(ForeignError error) {
  return DBError(DBErrorKind::ValueFormatErr, Payload(std::move(error)));
}
DBError DBError::path_already_exist(DBPath path) {
  return DBError(DBErrorKind::PathAlreadyExist, Payload(std::move(path)));
}
// `message` leaves this path out; `path` and `diagnostic` still give it.
DBError DBError::path_not_found(DBPath path) { return DBError(DBErrorKind::PathNotFound, Payload(std::move(path))); }
DBError DBError::path_type_not_match(DBPath path) {
  return DBError(DBErrorKind::PathTypeNotMatch, Payload(std::move(path)));
}
DBError DBError::box_already_inited(DBBoxDataType present, DBBoxDataType wanted) {
  return DBError(DBErrorKind::BoxAlreadyInited, Payload(std::pair{present, wanted}));
}

// For an owned text the view points into this error and must not be used after the error is gone.
std::string_view DBError::text() const {
  if (auto* s = std::get_if<std::string_view>(&payload_)) return *s;
  if (auto* s = std::get_if<std::string>(&payload_)) return *s;
  return {};
}

// The visitor must accept each alternative of `Payload`, so a new payload type without a fitting
// overload does not compile.
std::string DBError::payload_text() const {
  struct Visit {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::string_view s) const { return std::string(s); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const GeneralError& e) const { return e.message(); }
    std::string operator()(std::error_code ec) const { return ec.message(); }
    std::string operator()(const Utf8Error& e) const { return e.message(); }
    std::string operator()(const ForeignError& e) const { return e.text; }
    std::string operator()(const klib::CSSerializeErr& e) const { return e.message(); }
    std::string operator()(const klib::CompactIntError& e) const { return e.message(); }
    std::string operator()(const klib::IoError& e) const { return e.message(); }
    std::string operator()(const DBPath& p) const { return fmt::format("{}", p); }
    std::string operator()(const std::pair<DBBoxDataType, DBBoxDataType>& t) const {
      return fmt::format("{}, {}", t.first, t.second);
    }
  };
  return std::visit(Visit{}, payload_);
}

std::string DBError::message() const {
  using K = DBErrorKind;
  std::string p = payload_text();
  switch (kind_) {
    // A wrapped database error brings its own prefix along: DBDataErr with "x" inside an Err reads
    // "Err: DB data err: x".
    case K::Err: return "Err: " + p;
    case K::LogicErr: return "DB logic err: " + p;
    case K::UnmatchedMagicNum: return "Unknown format, selected file is not db file.";
    case K::InvalidDBType: return "Unsupported db type: " + p;
    case K::InvalidDBCfg: return "Invalid db config: " + p;
    case K::IOErr: return "DB io err: " + p;
    case K::Utf8Err: return "Utf8 conversion err: " + p;
    case K::DBDestoried: return "DB already destoried";
    case K::SerializeErr: return "DB data serialize err: " + p;
    case K::BinSerializeErr: return "DB binary serialize err: " + p;
    case K::CSSerializeErr: return "DB const size serialize err: " + p;
    case K::CompactIntErr: return "Compact int err: " + p;
    case K::DBDataErr: return "DB data err: " + p;
    case K::DBDataDirty: return "DB data is dirty and need reload";
    case K::DBBpxPartVersion: return "DB box parts edit version changed.";
    case K::InvalidRange: return "Operation param range is invalid.";
    case K::DBVerImcompatible: return "DB data version imcompatible.";
    case K::WrongBoxType: return "Read or write on wrong data type.";
    case K::ValueNotFound: return "Value not found: " + p;
    case K::KeyNotExist: return "Key or index of collection not exist.";
    case K::NotReady: return p + " is not ready.";
    case K::InvalidOpt: return "Invalid option: " + p;
    case K::InvalidParam: return "Invalid method param: " + p;
    case K::UnmatchedMeta: return "Encounter meta data that dosen't match current db options or db version: " + p;
    case K::BoxDataTypeNotMatch: return "Box data type not matched when init collection";
    case K::ErrMsg: return "err msg: " + p;
    case K::PathAlreadyExist: return "Cannot create schema item with exist path: " + p;
    case K::PathNotFound: return "DB Path not found.";
    case K::PathTypeNotMatch: return "DB Path found but type not match.";
    case K::UnexpectedEmptyPath: return "Unexpected empty path as parameter.";
    case K::BoxAlreadyInited: {
      // `std::get` throws if the pair is absent. `box_already_inited` is the one factory for this
      // kind and always stores it, with the present type first.
      const auto& [present, wanted] = std::get<std::pair<DBBoxDataType, DBBoxDataType>>(payload_);
      return fmt::format("Cannot init box which has been inited with data type {} and cannot init with new type {}.",
                         present, wanted);
    }
    case K::PosNotInPartsRange: return "Failed to seek pos on storage part list.";
    case K::DataChangedOnIter: return "Data changed during using iterator.";
    case K::EnumValueErr: return "Enum value conversion err: " + p;
    case K::DevBitWithErr: return "Unable to process data within device bitwith: " + p;
    case K::PosIdxOverflow: return "Pos or idx convert overflowed: " + p;
    case K::ResOccupied: return "Try access on occupied resource: " + p;
    case K::ValueFormatErr: return "Value format error: " + p;
  }
  // Reached only by a value that is none of the named kinds.
  return {};
}

std::string DBError::diagnostic() const {
  // Decided by the payload, not the kind: PathNotFound prints its name alone when built without a
  // path, and an empty owned text still prints the parentheses.
  if (std::holds_alternative<std::monostate>(payload_)) return std::string(kind_name(kind_));
  return fmt::format("{}({})", kind_name(kind_), payload_text());
}

// The pointers refer to this error's own payload and last only as long as it does; an
// operating-system code is returned by value. Texts, paths and box types are not causes and give
// `monostate`.
DBErrorCause DBError::source() const {
  if (auto* g = std::get_if<GeneralError>(&payload_)) return g;
  if (auto* ec = std::get_if<std::error_code>(&payload_)) return *ec;
  if (auto* u = std::get_if<Utf8Error>(&payload_)) return u;
  if (auto* f = std::get_if<ForeignError>(&payload_)) return f;
  if (auto* c = std::get_if<klib::CSSerializeErr>(&payload_)) return c;
  if (auto* c = std::get_if<klib::CompactIntError>(&payload_)) return c;
  if (auto* e = std::get_if<klib::IoError>(&payload_)) return e;
  return std::monostate{};
}

DBError conflict_write_error() { return DBError::owned(DBErrorKind::ResOccupied, "Conflict write on box data"); }

bool is_stored_damage(const DBError& e) {
  // An IOErr from the operating system has an `error_code` as its source and gives false. Only the
  // outer kind is looked at, so a DBDataErr wrapped in an Err gives false as well.
  return e.kind() == DBErrorKind::DBDataErr ||
         (e.kind() == DBErrorKind::IOErr && std::holds_alternative<const klib::IoError*>(e.source()));
}

}  // namespace kdb
