/*
 * Pins down the exact bytes and error texts of the const-size serialisation, for plain records as
 * well as the trimmed and flagged wrappers. Values go through `cs_serialize` and `cs_deserialize`,
 * so the bounds checks and cursor handling are exercised together with each type's own codec.
 * Expected bytes are written out literally, so a change of layout fails here even if writing and
 * reading still agree with each other.
 */
#include "klib/serialize/const_size_serialize.h"

#include <gtest/gtest.h>

#include "klib/compression/compress_method.h"
#include "klib/serialize/const_size_serialize_trim.h"
#include "klib/serialize/const_size_serialize_with_flag.h"

namespace klib {
namespace {

using Bytes = std::vector<uint8_t>;
using CSKind = CSSerializeErr::Kind;

enum class SchemaType : uint8_t { Basic = 0 };

}  // namespace

// The specialisation must sit in `klib` itself, where the primary template lives, so the unnamed
// namespace is closed before it and reopened after.
template <>
struct CSEnum<SchemaType> {
  static constexpr std::string_view kName = "DBSchemaType";
  // The highest valid discriminant: with 0, any other stored byte is rejected.
  static constexpr uint8_t kMax = 0;
};

namespace {

// The 13-byte record the database reads when it loads a file: u32, a one-byte enum, u64.
struct HeadRecord {
  uint32_t version = 0;
  SchemaType schema = SchemaType::Basic;
  uint64_t root = 0;
  bool operator==(const HeadRecord&) const = default;

  static constexpr std::string_view kCsTypeName = "kdb::HeadRecord";
  // The order here fixes the layout: version at bytes 0-3, schema at byte 4, root at bytes 5-12.
  static constexpr auto kCsFields = std::tuple{&HeadRecord::version, &HeadRecord::schema, &HeadRecord::root};
};

using SlotWord = CSSerializeWithFlg<CSSerializeTrim<4, uint64_t>>;

template <class T>
Bytes write(const T& v) {
  // Exactly kSize bytes, so the tests can compare the whole buffer with the expected bytes.
  Bytes buf(CSSerialize<T>::kSize);
  auto r = cs_serialize(v, buf, 0);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return buf;
}

TEST(ConstSizeSerializeTest, RecordLayoutAndRoundTrip) {
  static_assert(CSSerialize<HeadRecord>::kSize == 13);
  HeadRecord rec{0x06060300, SchemaType::Basic, 0x1122334455667788};
  Bytes bytes = write(rec);
  EXPECT_EQ(bytes, (Bytes{0x00, 0x03, 0x06, 0x06, 0x00, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));

  Bytes data = {0xAA};  // read at a cursor
  data.insert(data.end(), bytes.begin(), bytes.end());
  size_t cursor = 1;
  EXPECT_EQ(cs_deserialize<HeadRecord>(data, cursor), rec);
  // Started at 1 and moved by the record's 13 bytes.
  EXPECT_EQ(cursor, 14u);
}

TEST(ConstSizeSerializeTest, ShortBuffersAndDataNameTheType) {
  Bytes buf(12);
  auto w = cs_serialize(HeadRecord{}, buf, 0);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "Unexpected end when serialize kdb::HeadRecord to buffer.");
  // Only 12 - 9 = 3 bytes remain and a u32 needs 4.
  EXPECT_FALSE(cs_serialize(uint32_t{1}, buf, 9).has_value());
  // A position beyond the end must be caught before the remaining size is computed, because 12 -
  // 13 would wrap to a huge unsigned number.
  EXPECT_FALSE(cs_serialize(uint32_t{1}, buf, 13).has_value());

  size_t cursor = 0;
  auto r = cs_deserialize<HeadRecord>(buf, cursor);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Unexpected end when deserialize kdb::HeadRecord from data.");
  EXPECT_EQ(cursor, 0u);
  // Leaves 2 bytes for a u64 that needs 8; the failed read must leave the cursor at 10.
  cursor = 10;
  EXPECT_EQ(cs_deserialize<uint64_t>(buf, cursor).error().message(), "Unexpected end when deserialize u64 from data.");
  EXPECT_EQ(cursor, 10u);
}

TEST(ConstSizeSerializeTest, BoolAndEnumBytesAreChecked) {
  size_t cursor = 0;
  Bytes two = {2};
  EXPECT_EQ(cs_deserialize<bool>(two, cursor).error().message(),
            "Unexpected byte data when deserialize bool from data: 2.");
  // A byte that is present but invalid must not move the cursor either, which lets the next read
  // start at 0 again.
  EXPECT_EQ(cursor, 0u);
  Bytes one = {1};
  EXPECT_EQ(cs_deserialize<bool>(one, cursor), true);

  Bytes six = {6};
  cursor = 0;
  auto m = cs_deserialize<CompressMethod>(six, cursor);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().kind, CSKind::EnumValueErr);
  EXPECT_NE(m.error().message().find("No discriminant in enum `CompressMethod` matches the value `6`"),
            std::string::npos);
  Bytes five = {5};
  cursor = 0;
  EXPECT_EQ(cs_deserialize<CompressMethod>(five, cursor), CompressMethod::Zstd);

  // A bad field inside a record fails the record.
  Bytes rec = write(HeadRecord{});
  // Byte 4 is the schema field, right after the four version bytes; 1 exceeds its kMax of 0.
  rec[4] = 1;
  cursor = 0;
  // Compares `text`, which lacks the prefix that `message()` puts before enum errors.
  EXPECT_EQ(cs_deserialize<HeadRecord>(rec, cursor).error().text,
            "No discriminant in enum `DBSchemaType` matches the value `1`");
}

TEST(ConstSizeSerializeTest, TrimKeepsLowBytesAndRejectsOverflow) {
  using Trim = CSSerializeTrim<4, uint64_t>;
  EXPECT_EQ(write(Trim{0xA1B2C3D4}), (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));
  Bytes buf(4);
  // One more than 2^32: the low four bytes would read back as 1, but byte 4 is also 1, so writing
  // must fail rather than lose it.
  auto r = cs_serialize(Trim{0x100000001}, buf, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "ConstSizeSerialize error: CSSerializeStrim serialize on u64 (SIZE: 4) overflowed, not all trimed byte "
            "is 0: [1, 0, 0, 0, 1, 0, 0, 0].");
  Bytes data = {0xFF, 0xFF, 0xFF, 0xFF};
  size_t cursor = 0;
  // All four bytes set must give a zero-extended value, with nothing leaking into the upper half
  // of the u64.
  EXPECT_EQ(cs_deserialize<Trim>(data, cursor)->value, 0xFFFFFFFFu);
}

TEST(ConstSizeSerializeTest, FlagSharesTheTopBit) {
  // The top byte 0x12 leaves bit 7 free, so the flag merges into it as 0x12 | 0x80 = 0x92.
  EXPECT_EQ(write(SlotWord{{0x12345678}, 0x80}), (Bytes{0x78, 0x56, 0x34, 0x92}));
  // Flag bits outside the top bit are ignored on writing.
  EXPECT_EQ(write(SlotWord{{5}, 0x7F}), (Bytes{5, 0, 0, 0}));

  Bytes data = {0x78, 0x56, 0x34, 0x92};
  size_t cursor = 0;
  auto r = cs_deserialize<SlotWord>(data, cursor);
  ASSERT_TRUE(r.has_value());
  // Reading masks the flag out of the last byte before the value is decoded: 0x92 & 0x7F = 0x12.
  EXPECT_EQ(r->value.value, 0x12345678u);
  EXPECT_EQ(r->flags, 0x80);

  Bytes buf(4);
  // This value fits four bytes, so the trim accepts it, but its last byte is 0x80 (128) and
  // occupies the flag's bit. It fails even though the flags are 0.
  auto over = cs_serialize(SlotWord{{0x80000000}, 0}, buf, 0);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(),
            "ConstSizeSerialize error: CSSerializeWithFlg serialize on "
            "klib::serialize::const_size_serialize_trim::CSSerializeTrim<4, u64> (FLG_BITS: 1) overflowed, not all "
            "flag bit is 0: 128.");
  // The inner type fails first when the value does not fit its four bytes at all.
  EXPECT_NE(cs_serialize(SlotWord{{uint64_t{1} << 40}, 0}, buf, 0).error().text.find("CSSerializeStrim"),
            std::string::npos);

  Bytes short_data = {1, 2, 3};
  cursor = 0;
  EXPECT_EQ(cs_deserialize<SlotWord>(short_data, cursor).error().message(),
            "Unexpected end when deserialize "
            "klib::serialize::const_size_serialize_with_flag::CSSerializeWithFlg<"
            "klib::serialize::const_size_serialize_trim::CSSerializeTrim<4, u64>> from data.");
}

TEST(CSSerializeErrTest, CompactIntVariantWrapsItsCause) {
  // Kept in a named variable because `cause()` returns a pointer into the error object.
  auto e = CSSerializeErr::compact_int(CompactIntError::Kind::VarintIllegalData);
  EXPECT_EQ(e.message(), "CompactIntError: reach illegal data when read varint");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->kind, CompactIntError::Kind::VarintIllegalData);
  EXPECT_EQ(CSSerializeErr::msg("x").cause(), nullptr);
  EXPECT_EQ(CSSerializeErr::msg("x").message(), "ConstSizeSerialize error: x.");
}

}  // namespace
}  // namespace klib
