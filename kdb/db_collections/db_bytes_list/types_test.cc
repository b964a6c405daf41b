/*
 * Pins the stored bytes of the list's meta records and index rows, so a change of layout shows up
 * as a failed comparison. Meta records are compared with a literal byte table, decoded again, and
 * then damaged byte by byte to see which errors result. Index rows are checked at the lengths
 * where the inline form begins and ends.
 */
#include "kdb/db_collections/db_bytes_list/types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kdb {
namespace {

using Bytes = std::vector<uint8_t>;

// std::get throws when the error has another kind of source, so a wrong source fails the test too.
std::string cs_message(const DBError& e) { return std::get<const klib::CSSerializeErr*>(e.source())->message(); }

// Ratio, list type and the reserved bytes are left at their defaults, so the test also fixes
// those: ratio 1.0, list type 0 and BLInfo's reserved 8.
BLMInfo scene_list_meta() {
  BLMInfo m;
  m.slot_count = 3;
  m.free_store_box = 7;
  m.row_len = 4096;
  m.ext.data_box = 5;
  m.ext.index_box = 6;
  m.ext.fmap_box = 8;
  m.ext.config = {4096, 0.1f, 3, klib::CompressMethod::Lz4Block, 0};
  return m;
}

// The first 17 bytes are the loose list's fields and the 30 of BLInfo follow, 47 in all. A BLInfo
// offset therefore moves up by 17: the ratio at 24 is at byte 41 here. Numbers are little-endian,
// so 4096 (0x1000) is 0, 0x10, 0, 0.
const Bytes kSceneListMeta = {
    3,    0,    0,    0,    0, 0, 0, 0,  // slot count
    7,    0,    0,    0,                 // free-store box
    0,    0x10, 0,    0,                 // row length = block size
    0,                                   // reserved
    5,    0,    0,    0,                 // data box
    6,    0,    0,    0,                 // index box
    8,    0,    0,    0,                 // free-space map box
    0,    0x10, 0,    0,                 // block size
    0xCD, 0xCC, 0xCC, 0x3D,              // fill ratio 0.1
    3,    0,                             // position scale
    4,    0,                             // method, level
    0,    0,    0x80, 0x3F,              // ratio 1.0
    0,    8,                             // list type, reserved
};

TEST(BytesListMetaTest, DataListRecordHasItsFixedBytes) {
  EXPECT_EQ(encode_meta(scene_list_meta()), kSceneListMeta);
  auto decoded = decode_meta<BLMInfo>(kSceneListMeta);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, scene_list_meta());
}

// The plain record is 8 + 4 + 4 + 1 = 17 bytes. A slot count of 0x0102 has unequal bytes, so a
// wrong byte order would show.
TEST(BytesListMetaTest, PlainRecordHasItsFixedBytes) {
  PlainMInfo m{.slot_count = 0x0102, .free_store_box = 9, .row_len = 16, .reserved = 0x55};
  Bytes bytes = {2, 1, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 16, 0, 0, 0, 0x55};
  EXPECT_EQ(encode_meta(m), bytes);
  EXPECT_EQ(*decode_meta<PlainMInfo>(bytes), m);
}

TEST(BytesListMetaTest, DecodingRejectsShortRecordsAndUnknownEnumBytes) {
  struct Case {
    const char* name;
    size_t len;
    size_t bad_at;  // byte set to `bad`; SIZE_MAX for none
    uint8_t bad;
    std::string message;
  };
  const std::string data_path =
      "kdb::db_collections::db_loose_list::loose_list::MInfo<kdb::db_collections::db_bytes_list::types::BLInfo<()>>";
  // 46 is one byte short of the full record. The method byte is at 39 (17 + 22) and the list type
  // at 45 (17 + 28).
  const Case cases[] = {
      {"short", 46, SIZE_MAX, 0, "Unexpected end when deserialize " + data_path + " from data."},
      {"method", 47, 39, 6, "Enum conversion err: No discriminant in enum `CompressMethod` matches the value `6`"},
      {"list type", 47, 45, 2, "Enum conversion err: No discriminant in enum `ByteListType` matches the value `2`"},
  };
  for (const auto& c : cases) {
    Bytes bytes(kSceneListMeta.begin(), kSceneListMeta.begin() + static_cast<ptrdiff_t>(c.len));
    if (c.bad_at != SIZE_MAX) bytes[c.bad_at] = c.bad;
    auto decoded = decode_meta<BLMInfo>(bytes);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().kind(), DBErrorKind::CSSerializeErr) << c.name;
    EXPECT_EQ(cs_message(decoded.error()), c.message) << c.name;
  }
  // One byte short of the plain record's 17.
  Bytes plain(16, 0);
  EXPECT_EQ(cs_message(decode_meta<PlainMInfo>(plain).error()),
            "Unexpected end when deserialize kdb::db_collections::db_loose_list::loose_list::MInfo<()> from data.");
}

// Byte 16 is the loose list's reserved byte, 45 the list type and 46 BLInfo's reserved byte.
// Reserved values must come back as they were read, not reset to their defaults. List type 1 is
// accepted, while 2 is refused in the test above.
TEST(BytesListMetaTest, ReservedAndListTypeOneSurviveARoundTrip) {
  Bytes bytes = kSceneListMeta;
  bytes[16] = 0xAA;
  bytes[45] = 1;
  bytes[46] = 0xFE;
  auto decoded = decode_meta<BLMInfo>(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(encode_meta(*decoded), bytes);
}

// The defaulted comparison goes member by member, so one NaN makes the whole record unequal, even
// to itself.
TEST(BytesListMetaTest, ANanRatioNeverEqualsItself) {
  BLInfo a;
  a.ratio = std::nanf("");
  EXPECT_NE(a, a);
}

// The id and position have a different value in each byte, so swapped or misplaced bytes show. The
// length 300 is 0x012C, stored as 0x2C, 0x01, 0, 0.
TEST(IndexRowTest, BlockRowIsIdPositionLengthWithTagZero) {
  auto v = encode_row_info(BlockRowInfo{0x0102030405060708, 0x11223344, 300});
  EXPECT_EQ(v.tag, 0);
  EXPECT_EQ(Bytes(v.value.begin(), v.value.end()),
            (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 0x44, 0x33, 0x22, 0x11, 0x2C, 0x01, 0, 0}));
  auto back = decode_row_info(v.value, v.tag);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<BlockRowInfo>(*back), (BlockRowInfo{0x0102030405060708, 0x11223344, 300}));
}

TEST(IndexRowTest, InlineRowsCarryTheirLengthInTheTag) {
  struct Case {
    size_t len;
    uint8_t tag;
  };
  // 0 and 15 are the shortest and longest rows that inline_row takes. The tag is 0x40 with the
  // length in the low bits, so 15 gives 0x4F.
  for (auto c : {Case{0, 0x40}, Case{1, 0x41}, Case{15, 0x4F}}) {
    Bytes row(c.len, 0xAB);
    auto v = encode_row_info(inline_row(row));
    EXPECT_EQ(v.tag, c.tag) << c.len;
    // The unused tail of the value must be zero, not merely ignored.
    Bytes expected_value(16, 0);
    std::fill_n(expected_value.begin(), c.len, 0xAB);
    EXPECT_EQ(Bytes(v.value.begin(), v.value.end()), expected_value);
    auto back = decode_row_info(v.value, v.tag);
    ASSERT_TRUE(back);
    auto r = std::get<InlineRowInfo>(*back).row();
    EXPECT_EQ(Bytes(r.begin(), r.end()), row);
  }
}

// The reader's limit is one above the writer's: inline_row stops at 15 bytes, but a stored tag of
// 0x50 (length 16) still fills the value exactly. Tag 0x51 claims 17 bytes and is refused.
TEST(IndexRowTest, ReadersAcceptSixteenInlineBytesAndRejectMore) {
  std::array<uint8_t, 16> value;
  value.fill(0x31);
  auto sixteen = decode_row_info(value, 0x40 | 16);
  ASSERT_TRUE(sixteen);
  EXPECT_EQ(std::get<InlineRowInfo>(*sixteen).row().size(), 16u);
  // Bytes after the row are never read: a non-zero byte there does not matter.
  value[3] = 0xFF;
  auto three = decode_row_info(value, 0x40 | 3);
  EXPECT_EQ(std::get<InlineRowInfo>(*three).row().size(), 3u);
  auto too_long = decode_row_info(value, 0x40 | 17);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind(), DBErrorKind::DBDataErr);
}

}  // namespace
}  // namespace kdb
