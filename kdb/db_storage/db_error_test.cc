/*
 * Holds DBError to its exact texts and to the causes it hands on. One table builds errors through
 * the constructors and helper functions and compares message() with the full expected string, so
 * rewording a message means changing its row too. The enumeration tests feed stored numbers from
 * both sides of each limit to the decoders, then turn a failure into text through
 * DBError::cs_serialize. The last test covers the short diagnostic() form and what source() holds:
 * nothing, a std::error_code by value, or a pointer to the wrapped error.
 */
#include "kdb/db_storage/db_error.h"

#include <gtest/gtest.h>

#include "klib/compression/compress_method.h"

namespace kdb {
namespace {

using ErrKind = DBErrorKind;

// One table row. The expected text is an owned string because one row joins a prefix to a message
// produced at run time.
struct TextCase {
  DBError error;
  std::string message;
};

// Rows cover kinds with constant text, kinds that add a payload, and errors that wrap another
// error. A wrapper prints its own prefix and then the inner text, so a dirty-data error inside a
// GeneralError reads "Err: " followed by the dirty-data sentence.
TEST(DBErrorTest, EveryKindHasItsFixedText) {
  // The payload usually follows a prefix, but NotReady puts it first: "schema" gives "schema is
  // not ready.", and an empty payload leaves the leading space in " is not ready.". The no-space
  // row takes its tail from the standard library's own message(), so the test does not depend on
  // the platform's wording.
  const TextCase cases[] = {
      {DBError::err(GeneralError(DBError(ErrKind::DBDataDirty))), "Err: DB data is dirty and need reload"},
      {DBError(ErrKind::LogicErr, "Duplicated rm on box"), "DB logic err: Duplicated rm on box"},
      {DBError(ErrKind::UnmatchedMagicNum), "Unknown format, selected file is not db file."},
      {DBError(ErrKind::InvalidDBType, "Unmatched storage type"), "Unsupported db type: Unmatched storage type"},
      {DBError(ErrKind::InvalidDBCfg, "free space ratio to small"), "Invalid db config: free space ratio to small"},
      {DBError::io(std::make_error_code(std::errc::no_space_on_device)),
       "DB io err: " + std::make_error_code(std::errc::no_space_on_device).message()},
      {DBError::io(klib::IoError{klib::IoError::Kind::InvalidData, "checksum mismatch"}),
       "DB io err: checksum mismatch"},
      {DBError(ErrKind::DBDestoried), "DB already destoried"},
      {DBError::owned(ErrKind::SerializeErr, "x"), "DB data serialize err: x"},
      {DBError::owned(ErrKind::DBDataErr, "conflicted linked chunk"), "DB data err: conflicted linked chunk"},
      {DBError(ErrKind::DBDataDirty), "DB data is dirty and need reload"},
      {DBError(ErrKind::DBBpxPartVersion), "DB box parts edit version changed."},
      {DBError(ErrKind::InvalidRange), "Operation param range is invalid."},
      {DBError(ErrKind::DBVerImcompatible), "DB data version imcompatible."},
      {DBError(ErrKind::WrongBoxType), "Read or write on wrong data type."},
      {DBError(ErrKind::ValueNotFound, "id not found when get box"), "Value not found: id not found when get box"},
      {DBError(ErrKind::KeyNotExist), "Key or index of collection not exist."},
      {DBError(ErrKind::NotReady, "schema"), "schema is not ready."},
      {DBError(ErrKind::NotReady, ""), " is not ready."},
      {DBError(ErrKind::InvalidOpt, "o"), "Invalid option: o"},
      {DBError(ErrKind::InvalidParam, "p"), "Invalid method param: p"},
      {DBError::owned(ErrKind::UnmatchedMeta, "m"),
       "Encounter meta data that dosen't match current db options or db version: m"},
      {DBError(ErrKind::BoxDataTypeNotMatch), "Box data type not matched when init collection"},
      {DBError::owned(ErrKind::ErrMsg, "Cannot access on removed db box meta"),
       "err msg: Cannot access on removed db box meta"},
      {DBError::path_already_exist(DBPath().push_seg("a").push_seg(7u)),
       "Cannot create schema item with exist path: DBPath(a >> 7)"},
      {DBError::path_already_exist(DBPath()), "Cannot create schema item with exist path: DBPath()"},
      {DBError(ErrKind::PathNotFound), "DB Path not found."},
      {DBError(ErrKind::PathTypeNotMatch), "DB Path found but type not match."},
      {DBError(ErrKind::UnexpectedEmptyPath), "Unexpected empty path as parameter."},
      {DBError::box_already_inited(DBBoxDataType::FixedBytesList, DBBoxDataType::LooseList),
       "Cannot init box which has been inited with data type FixedBytesList and cannot init with new type "
       "LooseList."},
      {DBError(ErrKind::PosNotInPartsRange), "Failed to seek pos on storage part list."},
      {DBError(ErrKind::DataChangedOnIter), "Data changed during using iterator."},
      {DBError::owned(ErrKind::EnumValueErr, "e"), "Enum value conversion err: e"},
      {DBError(ErrKind::DevBitWithErr, "d"), "Unable to process data within device bitwith: d"},
      {DBError(ErrKind::PosIdxOverflow, "i"), "Pos or idx convert overflowed: i"},
      {conflict_write_error(), "Try access on occupied resource: Conflict write on box data"},
      {DBError::bin_serialize(ForeignError{"b"}), "DB binary serialize err: b"},
      {DBError::value_format(ForeignError{"v"}), "Value format error: v"},
      {DBError::cs_serialize(klib::CSSerializeErr::unexpected_data_end("u32")),
       "DB const size serialize err: Unexpected end when deserialize u32 from data."},
      {DBError::compact_int(klib::CompactIntError::Kind::VarintReadUnexpectedEnd),
       "Compact int err: reach unexpected end when read varint"},
      {DBError::utf8(Utf8Error{{0x61, 0xff}, 1}),
       "Utf8 conversion err: invalid utf-8 sequence of 1 bytes from index 1"},
  };
  // Rows carry no label, so a failure prints the kind's name to show which one broke.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message) << kind_name(c.error.kind());
  }
}

// Every stored enumeration rejects a number that names no variant with the same message, which reaches
// database callers inside a const-size serialisation error.
TEST(DBErrorTest, StoredEnumerationMessages) {
  // The byte argument gives nothing to deduce E from, so callers must spell out operator() with
  // the type. For DBStorageType the largest valid byte is 1: byte 2 yields the error text, byte 1
  // yields "accepted".
  auto byte_enum = []<class E>(uint8_t byte) {
    auto decoded = klib::CSSerialize<E>::read(&byte);
    return decoded ? std::string("accepted") : DBError::cs_serialize(decoded.error()).message();
  };
  // Data types are two bytes wide with a gap in their range, so they go through decode_data_type
  // instead of the one-byte reader.
  auto data_type = [](uint16_t word) {
    auto decoded = decode_data_type(word);
    return decoded ? std::string("accepted") : DBError::cs_serialize(decoded.error()).message();
  };
  // Builds the whole expected message, outer prefix included. The value is printed in decimal, so
  // the stored word 0x8003 has to show up as 32771.
  auto rejected = [](std::string_view type, uint64_t value) {
    return fmt::format(
        "DB const size serialize err: Enum conversion err: No discriminant in enum `{}` matches the value `{}`", type,
        value);
  };
  // The data-type rows sit on the edges of the two valid ranges: 10 and 11 around the end of the
  // low one, 32767 and 32768 around the start of the high one, 32770 and 32771 around its end. For
  // the one-byte types the rejected value is the first one past the maximum, so raising a maximum
  // breaks its row.
  const std::pair<std::string, std::string> cases[] = {
      {data_type(11), rejected("DBBoxDataType", 11)},
      {data_type(32767), rejected("DBBoxDataType", 32767)},
      {data_type(32771), rejected("DBBoxDataType", 32771)},
      {data_type(10), "accepted"},
      {data_type(32768), "accepted"},
      {data_type(32770), "accepted"},
      {byte_enum.operator()<DBStorageType>(2), rejected("DBStorageType", 2)},
      {byte_enum.operator()<DBStorageType>(1), "accepted"},
      {byte_enum.operator()<SafeMetaType>(3), rejected("SafeMetaType", 3)},
      {byte_enum.operator()<SafeMetaType>(2), "accepted"},
      {byte_enum.operator()<ByteListType>(2), rejected("ByteListType", 2)},
      {byte_enum.operator()<DBSchemaType>(1), rejected("DBSchemaType", 1)},
      {byte_enum.operator()<BoxIndexType>(1), rejected("BoxIndexType", 1)},
      {byte_enum.operator()<klib::CompressMethod>(6), rejected("CompressMethod", 6)},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // "accepted" alone does not show which value came out, so this checks that 32770, which is
  // 0x8002, decodes to the right enumerator.
  EXPECT_EQ(*decode_data_type(32770), DBBoxDataType::BTreeBidiMap);
  // The named wrappers must keep the same limits as the generic reader: the maximum is 2 for
  // SafeMetaType and 1 for ByteListType.
  EXPECT_FALSE(decode_safe_meta_type(3));
  EXPECT_FALSE(decode_byte_list_type(2));
}

// Checks the predicate by itself, since decode_data_type casts whatever it lets through.
TEST(DBErrorTest, DataTypeRange) {
  for (uint16_t word : {0, 10, 0x8000, 0x8001, 0x8002}) EXPECT_TRUE(is_data_type(word)) << word;
  // 65535 has the direct-access bit set but lies 32767 above 0x8000, where at most 2 is allowed,
  // so the bit alone does not make a word valid.
  for (uint16_t word : {11, 32767, 32771, 65535}) EXPECT_FALSE(is_data_type(word)) << word;
}

TEST(DBErrorTest, DiagnosticFormAndCauses) {
  // Without a payload the diagnostic is the bare kind name; with one, the payload follows in
  // parentheses, and two data types are separated by a comma.
  EXPECT_EQ(DBError(ErrKind::DBDataDirty).diagnostic(), "DBDataDirty");
  EXPECT_EQ(DBError(ErrKind::ValueNotFound, "id not found when get box").diagnostic(),
            "ValueNotFound(id not found when get box)");
  EXPECT_EQ(DBError::box_already_inited(DBBoxDataType::None, DBBoxDataType::BTreeBidiMap).diagnostic(),
            "BoxAlreadyInited(None, BTreeBidiMap)");

  // Only the kinds that wrap another error hand it on; an enum-value error carries only text.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(DBError::owned(ErrKind::EnumValueErr, "e").source()));
  // A text payload is not a cause, so source() stays at std::monostate here as well.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(DBError(ErrKind::LogicErr, "x").source()));
  auto io = DBError::io(std::make_error_code(std::errc::io_error));
  // std::get throws when the variant holds another alternative, so this also proves that an error
  // built from a std::error_code comes back as one.
  EXPECT_EQ(std::get<std::error_code>(io.source()), std::errc::io_error);
  auto codec = DBError::io(klib::IoError{klib::IoError::Kind::InvalidData, "bad frame"});
  // The same io helper given an IoError must hand on that type, not an error code. The cause is a
  // pointer, so the DBError is kept in a named local while it is read.
  EXPECT_EQ(std::get<const klib::IoError*>(codec.source())->text, "bad frame");
  // A const-size error hands on the serialisation error, which has no cause of its own.
  auto cs = DBError::cs_serialize(klib::CSSerializeErr::no_discriminant("SafeMetaType", 3));
  auto* cs_cause = std::get<const klib::CSSerializeErr*>(cs.source());
  // no_discriminant sets this kind, and it must survive the wrapping in DBError.
  EXPECT_EQ(cs_cause->kind, klib::CSSerializeErr::Kind::EnumValueErr);
  EXPECT_EQ(cs_cause->cause(), nullptr);
  auto wrapped = DBError::err(GeneralError(DBError(ErrKind::DBDataDirty)));
  auto* general = std::get<const GeneralError*>(wrapped.source());
  // This has to be an ASSERT: the next line dereferences the pointer, and an EXPECT would carry on
  // into a null one.
  ASSERT_NE(general->db_error(), nullptr);
  EXPECT_EQ(general->db_error()->kind(), ErrKind::DBDataDirty);
}

}  // namespace
}  // namespace kdb
