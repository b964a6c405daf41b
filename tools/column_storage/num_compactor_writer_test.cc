/*
 * Checks the encoders against klib's decoders by round trip, and pins exact bytes or a size limit
 * where the choice of batch matters.
 */
#include "tools/column_storage/num_compactor_writer.h"

#include <random>

#include <gtest/gtest.h>

#include "klib/storage/num_compactor/num_compactor.h"

namespace tools {
namespace {

using U32s = std::vector<uint32_t>;

TEST(NumCompactorWriterTest, ListsReadBackWithTheLibraryDecoder) {
  std::mt19937 rng(3);
  // Covers the empty list, equal values, a spread needing all 32 bits and so a raw batch, and a
  // 31-bit spread, the widest that is still packed.
  std::vector<U32s> lists = {{}, {7}, U32s(8, 0), U32s(300, 5), {0, 0xFFFFFFFF, 3}, {0x7FFFFFFF, 0, 1, 2}};
  for (size_t n : {9, 33, 257, 1000}) {
    for (uint32_t spread : {1u, 100u, 1u << 20, 0xFFFFFFFFu}) {
      U32s v(n);
      for (auto& x : v) x = 1000 + rng() % spread;
      lists.push_back(v);
    }
  }
  for (const auto& values : lists) {
    // The leading byte checks that the encoder appends rather than overwrites.
    std::vector<uint8_t> bytes = {0xAA};
    encode_no_order_u32(values, bytes);
    bytes.push_back(0xEE);  // the reader reports where the list ends
    U32s back;
    auto used = klib::decode_no_order_u32(values.size(), std::span(bytes).subspan(1), back);
    ASSERT_TRUE(used.has_value()) << used.error().message();
    // Leaves out the two marker bytes.
    EXPECT_EQ(*used, bytes.size() - 2);
    EXPECT_EQ(back, values);
  }
}

TEST(NumCompactorWriterTest, PicksCompactBatches) {
  std::vector<uint8_t> bytes;
  encode_no_order_u32(U32s(8, 1), bytes);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x01}));  // one width-0 batch
  bytes.clear();
  encode_no_order_u32(U32s{0, 0, 1, 0, 1, 1, 1, 1}, bytes);
  // Header 04 is width 1 with size code 0, the base is 0, and the first value sits in the lowest
  // bit, giving F4.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x04, 0x00, 0xF4}));
  bytes.clear();
  encode_no_order_u32(U32s(1000, 9), bytes);
  // Four batches of nominal size 256, three bytes each, make 12 bytes.
  EXPECT_LT(bytes.size(), 20u);

  U32s sorted = {5, 7, 9};
  bytes.clear();
  encode_sorted_u32(sorted, bytes);
  auto back = klib::decode_sorted_u32(3, bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->first, sorted);
  EXPECT_EQ(back->second, bytes.size());
}

}  // namespace
}  // namespace tools
