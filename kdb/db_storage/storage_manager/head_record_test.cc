/*
 * Tests the head record at three levels: the shape of its chain, the bytes of its content and the
 * chain in a real file. Round trips show that encoding and decoding agree, and hand-made or
 * altered bytes show that damage is reported as an error.
 */
#include "kdb/db_storage/storage_manager/head_record.h"

#include <gtest/gtest.h>

#include <array>

#include "kdb/db_utils/le.h"
#include "kdb/testing/temp_dir.h"

namespace kdb {
namespace {

TEST(HeadRecordTest, ChainShape) {
  // (content length, chunk exponent, chunk count)
  const std::tuple<uint64_t, uint8_t, uint64_t> cases[] = {
      {1, 6, 1}, {52, 6, 1}, {53, 6, 2}, {100, 6, 2}, {511, 9, 2}, {10000, 12, 3},
  };
  // The 12-byte header decides the edges: a 64-byte chunk holds 52 bytes, so 53 need two. Likewise
  // 511 bytes exceed the 500 that a 512-byte chunk holds.
  for (auto [len, exp, count] : cases) {
    EXPECT_EQ(head_chain_shape(len), std::pair(exp, count)) << len;
  }
}

TEST(HeadRecordTest, ContentRoundTrips) {
  HeadRecord record;
  record.saved = SSingleHeadPtrs{105, 13 * 9, 1024, 1u << 20, 0};
  record.copies = {{512, 1024, 8192}, {64, 1536, 9000 * 64}};
  record.bak_list = {{{4096, 8192}, 12}, {{}, 0}};
  // Index 300000 needs a varint of several bytes, and the free flag must survive in the position.
  record.changed = {{0, ChunkEntry{1024, 5, 6}}, {300000, ChunkEntry{kFreeFlag | 2048, kNoChunk, 9}}};
  auto back = HeadRecord::decode(record.encode());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, record);

  HeadRecord kind0;
  auto bytes = kind0.encode();
  // These are the kind, the count of copies and the count of backup pieces; changed entries have
  // no count.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(HeadRecord::decode(bytes).value(), kind0);
}

TEST(HeadRecordTest, DamagedContentIsRefused) {
  using K = klib::CompactIntError::Kind;
  auto compact_kind = [](const DBError& e) { return std::get<const klib::CSSerializeErr*>(e.source())->cause()->kind; };
  // A kind byte other than 0 or 1.
  auto bad_kind = HeadRecord::decode(std::vector<uint8_t>{2, 0, 0});
  ASSERT_FALSE(bad_kind);
  EXPECT_EQ(bad_kind.error().kind(), DBErrorKind::CSSerializeErr);
  EXPECT_EQ(std::get<const klib::CSSerializeErr*>(bad_kind.error().source())->kind,
            klib::CSSerializeErr::Kind::UnexpectedByte);
  // A varint that runs past the end, and one longer than a u32 may be.
  auto cut = HeadRecord::decode(std::vector<uint8_t>{0, 0x80});
  // The high bit of 0x80 announces another byte, and none follows.
  ASSERT_FALSE(cut);
  EXPECT_EQ(compact_kind(cut.error()), K::VarintReadUnexpectedEnd);
  auto too_long = HeadRecord::decode(std::vector<uint8_t>{0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
  // A 32-bit value takes at most five LEB128 bytes; this one has six.
  ASSERT_FALSE(too_long);
  EXPECT_EQ(compact_kind(too_long.error()), K::VarintIllegalData);
  // A changed record cut in the middle.
  auto half = HeadRecord::decode(std::vector<uint8_t>{0, 0, 0, 5});
  // Index 5 is present, but its exponent byte is missing.
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().kind(), DBErrorKind::CSSerializeErr);

  std::vector<uint8_t> ptrs;
  encode_head_ptrs({105, 13, 1024, 4096, 0}, ptrs);
  auto decoded = decode_head_ptrs(ptrs);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->first, (SSingleHeadPtrs{105, 13, 1024, 4096, 0}));
  EXPECT_EQ(decoded->second, ptrs.size());
  // The last field is 0 and takes one byte, so this removes it entirely.
  ptrs.pop_back();
  auto short_ptrs = decode_head_ptrs(ptrs);
  ASSERT_FALSE(short_ptrs);
  EXPECT_EQ(compact_kind(short_ptrs.error()), K::VarintReadUnexpectedEnd);
}

TEST(HeadRecordTest, ChainSplitsContentOverItsChunks) {
  testing::TempDir dir;
  auto file = FileStorage::open(dir.file("h.db"));
  ASSERT_TRUE(file->flush_and_resize(4096));
  std::vector<uint8_t> content(100);
  for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i);
  // The second chunk lies before the first in the file: the chain follows the list, not the file
  // order.
  const uint64_t positions[] = {2048, 1024};
  write_head_chain(*file, positions, 6, content);
  // The 100 bytes split into 52 and 48, and each next position starts 4 bytes into its chunk.
  EXPECT_EQ(load_le<uint32_t>(&file->bytes()[2048]), 52u);
  EXPECT_EQ(load_le<uint64_t>(&file->bytes()[2052]), 1024u);
  EXPECT_EQ(load_le<uint32_t>(&file->bytes()[1024]), 48u);
  EXPECT_EQ(load_le<uint64_t>(&file->bytes()[1028]), ~uint64_t(0));
  auto back = read_head_chain(*file, 2048);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, content);

  // A loop, and a header whose content runs past the file.
  std::array<uint8_t, 8> field;
  // Offset 1028 is the next position of the second chunk, so the chain now runs from 2048 to 1024
  // and back. The limit of 4096 / 64 + 1 = 65 blocks ends it.
  store_le(field.data(), uint64_t(2048));
  file->write(1028, field);
  EXPECT_FALSE(read_head_chain(*file, 2048));
  store_le(field.data(), uint32_t(5000));
  file->write(1024, std::span(field).first(4));
  auto past = read_head_chain(*file, 1024);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind(), DBErrorKind::CSSerializeErr);
}

}  // namespace
}  // namespace kdb
