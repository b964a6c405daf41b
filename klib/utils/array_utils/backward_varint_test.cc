/*
 * Tests the backward varint reader on single buffers and on a stack of several numbers. The table
 * fixes the value, the length and the cursor's position after success and failure alike; the stack
 * test encodes numbers itself and reads them back from the end until nothing is left.
 */
#include "klib/utils/array_utils/backward_varint.h"

#include <gtest/gtest.h>

#include <vector>

namespace klib {
namespace {

TEST(ReadVarintBackward, Cases) {
  struct Case {
    std::vector<uint8_t> bytes;  // in memory order
    std::expected<BackwardVarint, BackwardVarintError> want;
    size_t end_after;  // bytes left before the cursor's end
  };
  using enum BackwardVarintError;
  // The nine 0xFF bytes supply bits 0 to 62 and the leading 0x01 supplies bit 63.
  std::vector<uint8_t> max_u64{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Case cases[] = {
      {{0x05}, BackwardVarint{5, 1}, 0},
      {{0x01, 0x80}, BackwardVarint{128, 2}, 0},
      {{0x7F, 0x03, 0x81}, BackwardVarint{0x181, 2}, 1},  // only the last number is read
      {max_u64, BackwardVarint{UINT64_MAX, 10}, 0},
      {{}, std::unexpected(kUnexpectedEnd), 0},
      {{0x80}, std::unexpected(kUnexpectedEnd), 0},
      {{0x80, 0x80, 0x80}, std::unexpected(kUnexpectedEnd), 0},
      {std::vector<uint8_t>(11, 0x80), std::unexpected(kIllegalData), 0},
      {std::vector<uint8_t>(12, 0x80), std::unexpected(kIllegalData), 1},
  };
  for (const Case& c : cases) {
    BackwardVarintCursor cursor(c.bytes);
    auto got = read_varint_backward(cursor);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.bytes.size();
    if (got) {
      EXPECT_EQ(got->value, c.want->value);
      EXPECT_EQ(got->len, c.want->len);
      EXPECT_EQ(cursor.last_len, c.want->len);
      EXPECT_EQ(cursor.consumed, c.want->len);
    } else {
      EXPECT_EQ(got.error(), c.want.error());
      // A failed read moves the end but counts nothing as consumed.
      EXPECT_EQ(cursor.consumed, 0u);
    }
    EXPECT_EQ(static_cast<size_t>(cursor.end - cursor.start), c.end_after);
  }
  EXPECT_EQ(backward_varint_error_text(kUnexpectedEnd), "reach unexpected end when read varint");
  EXPECT_EQ(backward_varint_error_text(kIllegalData), "reach illegal data when read varint");
}

// A stack of numbers written back to front pops in reverse order of pushing.
TEST(ReadVarintBackward, PopsAStack) {
  std::vector<uint64_t> pushed{0, 127, 128, 300, 1ULL << 40};
  std::vector<uint8_t> stack;
  for (uint64_t v : pushed) {
    std::vector<uint8_t> forward;
    // The body runs before the test so that zero still produces one byte.
    do {
      uint8_t byte = v & 0x7F;
      v >>= 7;
      forward.push_back(byte | (v ? 0x80 : 0));
    } while (v);
    // Reversing puts the low seven bits nearest the end: 300 encodes forward as AC 02 and is
    // stored as 02 AC.
    stack.insert(stack.end(), forward.rbegin(), forward.rend());
  }
  BackwardVarintCursor cursor(stack);
  for (auto it = pushed.rbegin(); it != pushed.rend(); ++it) {
    auto got = read_varint_backward(cursor);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value, *it);
  }
  // Every pushed byte is accounted for, so the next read starts on an empty range.
  EXPECT_EQ(cursor.consumed, stack.size());
  EXPECT_EQ(read_varint_backward(cursor).error(), BackwardVarintError::kUnexpectedEnd);
}

}  // namespace
}  // namespace klib
