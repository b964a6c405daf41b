/*
 * Tests the number decoder on hand-written batches: the values and byte counts of good input, the
 * exact messages for bad input, and the running sums of sorted lists. The tables give one case per
 * batch form or failure.
 */
#include "klib/storage/num_compactor/num_compactor.h"

#include <gtest/gtest.h>

namespace klib {
namespace {

using Bytes = std::vector<uint8_t>;
using U32s = std::vector<uint32_t>;

TEST(NumCompactorTest, DecodesBatches) {
  struct Case {
    const char* what;
    Bytes data;
    uint64_t count;
    U32s values;
    // The bytes the decoder must report, which is how a caller finds whatever follows the list.
    size_t used;
  };
  Bytes code3 = {0x03, 0x00, 0x05};  // length code 3 with v = 0: 32 values of width 0, base 5
  // 0x7C is 31 << 2, a batch of 8 values at the largest packed width. Cut to one value, its 31
  // bits take 4 bytes after the base.
  Bytes width31 = {0x7C, 0x00, 0xFF, 0xFF, 0xFF, 0x7F};
  // Values sit from the low bit up: 0xF4 is 11110100 in binary and reads as 0, 0, 1, 0, 1, 1, 1,
  // 1. In the wrap-around case the base is 4294967295 and 0x06 holds 2 and 1, giving 1 and 0.
  const Case cases[] = {
      {"width 1", {0x04, 0x00, 0xF4}, 8, {0, 0, 1, 0, 1, 1, 1, 1}, 3},
      {"width 0", {0x00, 0x01}, 8, U32s(8, 1), 2},
      {"batch cut to the values wanted", {0x00, 0x01}, 3, {1, 1, 1}, 2},
      {"nothing wanted", {}, 0, {}, 0},
      {"length code 3 holds 32", code3, 32, U32s(32, 5), 3},
      {"raw batch", {0xFC, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 2, {1, 4294967295u}, 9},
      {"width 31", width31, 1, {0x7FFFFFFF}, 6},
      {"base wraps around", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x06}, 2, {1, 0}, 7},
      // Eight values of width 3 from base 10 (24 bits), then a batch of width 0 cut to two values.
      {"two batches", {0x0C, 0x0A, 0x88, 0xC6, 0xFA, 0x00, 0x07}, 10, {10, 11, 12, 13, 14, 15, 16, 17, 7, 7}, 7},
      // Length code 1 (16 values) of width 3 cut to 9 values: 27 bits take 4 bytes.
      {"short last batch", {0x0D, 0x0A, 0x88, 0xC6, 0xFA, 0x00}, 9, {10, 11, 12, 13, 14, 15, 16, 17, 10}, 6},
  };
  for (const auto& c : cases) {
    // The 42 already present must still be in front afterwards.
    U32s out = {42};  // decoding appends
    auto used = decode_no_order_u32(c.count, c.data, out);
    ASSERT_TRUE(used.has_value()) << c.what << ": " << used.error().message();
    EXPECT_EQ(*used, c.used) << c.what;
    U32s expected = {42};
    expected.insert(expected.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(out, expected) << c.what;
  }
}

TEST(NumCompactorTest, RejectsBadData) {
  struct Case {
    const char* what;
    Bytes data;
    uint64_t count;
    std::string message;
  };
  // 0x80 and 0xF8 are types 32 and 62, the two ends of the undefined range. In "no batch left" the
  // first batch supplies 8 values and the ninth finds no header. The last three cases fail in the
  // varint reader, so their messages carry the serialisation prefix.
  const Case cases[] = {
      {"undefined batch type", {0x80}, 1, "BitCodingError: Unknown num BatchType"},
      {"undefined batch type 62", {0xF8, 0x00}, 1, "BitCodingError: Unknown num BatchType"},
      {"packed data one byte short", {0x04, 0x00}, 8, "Data err: Wrong compact u32 data"},
      {"raw data short", {0xFC, 0x01, 0x00, 0x00, 0x00, 0xFF}, 2, "Data err: Wrong compact u32 data"},
      {"no batch left", {0x00, 0x01}, 9, "Data err: Wrong compact u32 data"},
      {"empty", {}, 1, "Data err: Wrong compact u32 data"},
      {"header is the last byte",
       {0x04},
       1,
       "Fts const size serialize err: CompactIntError: reach unexpected end when read varint"},
      {"count ends early",
       {0x03, 0x80},
       1,
       "Fts const size serialize err: CompactIntError: reach unexpected end when read varint"},
      {"base of six bytes",
       {0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
       1,
       "Fts const size serialize err: CompactIntError: reach illegal data when read varint"},
  };
  for (const auto& c : cases) {
    U32s out;
    auto used = decode_no_order_u32(c.count, c.data, out);
    ASSERT_FALSE(used.has_value()) << c.what;
    EXPECT_EQ(used.error().message(), c.message) << c.what;
  }
}

TEST(NumCompactorTest, SortedListsAreRunningSums) {
  // One value means no differences, so no batch follows the first varint.
  auto one = decode_sorted_u32(1, Bytes{0x05});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->first, U32s{5});
  EXPECT_EQ(one->second, 1u);

  // The batch 00 02 would hold eight differences of 2 but is cut to two. The trailing 0xEE is not
  // part of the list and is not counted.
  auto three = decode_sorted_u32(3, Bytes{0x05, 0x00, 0x02, 0xEE});
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->first, (U32s{5, 7, 9}));
  EXPECT_EQ(three->second, 3u);

  // As a varint, 0x80 announces another byte that never comes.
  auto bad_first = decode_sorted_u32(2, Bytes{0x80});
  ASSERT_FALSE(bad_first.has_value());
  EXPECT_EQ(bad_first.error().message(),
            "Num compactor err: Fts const size serialize err: CompactIntError: reach unexpected end when read varint");
  // Here the first value 5 is read, and 0x80 is then taken as a batch header of type 32.
  auto bad_rest = decode_sorted_u32(3, Bytes{0x05, 0x80});
  ASSERT_FALSE(bad_rest.has_value());
  EXPECT_EQ(bad_rest.error().message(), "Num compactor err: BitCodingError: Unknown num BatchType");
}

}  // namespace
}  // namespace klib
