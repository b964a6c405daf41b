/*
 * Pins the byte layout of the map's meta record and its refusal of malformed bool bytes, by
 * running the codec on 32-byte arrays with no database behind it.
 */
#include "kdb/db_collections/db_btree_map/db_const_size_btree_map_types.h"

#include <gtest/gtest.h>

#include <array>

#include "klib/serialize/const_size_serialize.h"

namespace kdb {
namespace {

using Codec = klib::CSSerialize<DBBtreeDataInfoWithMeta>;

TEST(BTreeMetaRecord, StoredLayout) {
  static_assert(Codec::kSize == 32);
  DBBtreeDataInfoWithMeta info;
  // The bytes within `chunk_size`, `root` and `len` all differ, so a swapped byte order or a
  // shifted field shows up in the comparison.
  info.chunk_size = 0x01020304;
  info.compact = true;
  info.root = 0x1112131415161718;
  info.len = 0x2122232425262728;
  info.key_size = 18;
  info.value_size = 8;
  info.height = 3;
  info.value_ordered = true;
  info.spare = 0xAB;
  std::array<uint8_t, 32> out{};
  ASSERT_TRUE(Codec::write(info, out.data()));
  const std::array<uint8_t, 32> expected{0x04, 0x03, 0x02, 0x01, 0x01, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13,
                                         0x12, 0x11, 0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21, 18,
                                         0,    0,    0,    8,    0,    0,    0,    3,    1,    0xAB};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(*Codec::read(out.data()), info);
}

TEST(BTreeMetaRecord, BoolBytesAreChecked) {
  // Offsets 4 and 30 hold `compact` and `value_ordered`; 2 is neither false (0) nor true (1).
  for (size_t at : {4, 30}) {
    std::array<uint8_t, 32> bytes{};
    bytes[at] = 2;
    auto r = Codec::read(bytes.data());
    ASSERT_FALSE(r) << at;
    EXPECT_EQ(r.error().kind, klib::CSSerializeErr::Kind::UnexpectedByte);
    EXPECT_EQ(r.error().text, "bool");
  }
}

}  // namespace
}  // namespace kdb
