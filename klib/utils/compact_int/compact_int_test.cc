/*
 * Pins down the byte forms of the varints and of the fixed-width pairs, together with the error
 * kind for each sort of bad input tried. Varints are read from hand-written bytes and also written
 * and read back in both directions, with varint_len checked against the bytes really produced.
 */
#include "klib/utils/compact_int/compact_int.h"

#include <gtest/gtest.h>

#include "klib/utils/array_utils/backward_varint.h"

namespace klib {
namespace {

using Bytes = std::vector<uint8_t>;
using CompactIntKind = CompactIntError::Kind;

TEST(VarintTest, ReadU32) {
  // An empty `value` marks a case that must fail; `len` is compared only on success and `err` only
  // on failure.
  struct Case {
    Bytes in;
    std::optional<uint32_t> value;
    size_t len;
    CompactIntKind err;
  };
  const Case cases[] = {
      {{0x00}, 0, 1, {}},
      {{0x7F, 0xAA}, 127, 1, {}},
      {{0x80, 0x01}, 128, 2, {}},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 4294967295u, 5, {}},
      // Bits of the fifth byte beyond bit 31 are dropped.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 4294967295u, 5, {}},
      {{}, {}, 0, CompactIntKind::VarintReadUnexpectedEnd},
      {{0x80}, {}, 0, CompactIntKind::VarintReadUnexpectedEnd},
      {{0x80, 0x80, 0x80, 0x80, 0x80}, {}, 0, CompactIntKind::VarintReadUnexpectedEnd},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, {}, 0, CompactIntKind::VarintIllegalData},
  };
  for (const auto& c : cases) {
    auto r = read_varint_u32(c.in);
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << testing::PrintToString(c.in);
      EXPECT_EQ(r->value, *c.value);
      EXPECT_EQ(r->len, c.len);
    } else {
      ASSERT_FALSE(r.has_value()) << testing::PrintToString(c.in);
      EXPECT_EQ(r.error().kind, c.err);
    }
  }
}

TEST(VarintTest, U64RoundTripAndLimits) {
  // The values lie on both sides of the one-byte limit and reach the longest form: they take 1, 1,
  // 2, 6 and 10 bytes.
  for (uint64_t v : {uint64_t{0}, uint64_t{127}, uint64_t{128}, uint64_t{1} << 35, ~uint64_t{0}}) {
    Bytes out = {0xEE};  // writing appends
    write_varint(v, out);
    ASSERT_EQ(out.size(), 1 + varint_len(v));
    auto r = read_varint_u64(std::span(out).subspan(1));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->value, v);
    EXPECT_EQ(r->len, varint_len(v));
  }
  EXPECT_EQ(varint_len(~uint64_t{0}), 10u);
  // Ten bytes is the u64 limit, so an eleventh makes the data illegal, while ten continuation
  // bytes alone just end too early.
  Bytes eleven(10, 0x80);
  eleven.push_back(0x01);
  EXPECT_EQ(read_varint_u64(eleven).error().kind, CompactIntKind::VarintIllegalData);
  EXPECT_EQ(read_varint_u64(Bytes(10, 0x80)).error().kind, CompactIntKind::VarintReadUnexpectedEnd);
}

TEST(VarintTest, BackwardWriterMatchesTheBackwardReader) {
  for (uint64_t v : {uint64_t{0}, uint64_t{81}, uint64_t{300}, ~uint64_t{0}}) {
    // Both fillers have bit 7 set, so a reader that ran on past the number into them would report
    // a longer length.
    Bytes out = {0x80, 0x80};  // bytes before the number do not matter
    write_varint_backward(v, out);
    BackwardVarintCursor cursor(out);
    auto back = read_varint_backward(cursor);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->value, v);
    EXPECT_EQ(back->len, varint_len(v));
  }
}

TEST(CompactIntTest, EncodeFixed) {
  EXPECT_EQ(*compact_int_encode_fixed(0x1234, 7, 2, 1), (Bytes{0x12, 0x34, 0x07}));
  EXPECT_EQ(*compact_int_encode_fixed(0xFFFFFFFF, 0x01020304, 4, 4),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04}));
  // Zero fits in zero bytes, so this succeeds with nothing written.
  EXPECT_EQ(*compact_int_encode_fixed(0, 0, 0, 0), Bytes{});
  // 0x1234 >> 8 leaves 0x12, so one byte is too narrow.
  EXPECT_EQ(compact_int_encode_fixed(0x1234, 7, 1, 1).error().kind, CompactIntKind::WriteOverflow);
  EXPECT_EQ(compact_int_encode_fixed(1, 0, 0, 1).error().kind, CompactIntKind::WriteOverflow);
  // The first number fits but 256 >> 8 is 1, so the second fails and the caller gets the error
  // without the bytes already filled in.
  EXPECT_EQ(compact_int_encode_fixed(0, 256, 1, 1).error().kind, CompactIntKind::WriteOverflow);
}

// These errors are built from a bare kind, so `detail` stays empty; none of the messages compared
// here includes it.
TEST(CompactIntTest, Messages) {
  EXPECT_EQ(CompactIntError(CompactIntKind::VarintReadUnexpectedEnd).message(),
            "reach unexpected end when read varint");
  EXPECT_EQ(CompactIntError(CompactIntKind::VarintIllegalData).message(), "reach illegal data when read varint");
  EXPECT_EQ(CompactIntError(CompactIntKind::ReadBufLen).message(), "read int value as bg bytes from wrong buf len.");
  EXPECT_EQ(CompactIntError(CompactIntKind::WriteOverflow).message(),
            "try write int to bytes with len which will cause value overflow.");
}

}  // namespace
}  // namespace klib
