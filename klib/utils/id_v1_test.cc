/*
 * Checks the stored form of IdV1 both ways, with surplus input bytes included.
 */
#include "klib/utils/id_v1.h"

#include <vector>

#include <gtest/gtest.h>

namespace klib {
namespace {

TEST(IdV1Test, StoredForm) {
  std::vector<uint8_t> bytes{1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9};
  EXPECT_EQ(IdV1::from_bytes(std::span(bytes).first(16)), (IdV1{1, 2}));
  EXPECT_EQ(IdV1::from_bytes(bytes), (IdV1{1, 2}));
  uint8_t out[16];
  // Distinct bytes show the order: each part's lowest byte, 0x08 and 0x18, comes first.
  IdV1{0x0102030405060708, 0x1112131415161718}.to_bytes(out);
  EXPECT_EQ(out[0], 0x08);
  EXPECT_EQ(out[8], 0x18);
  EXPECT_EQ(IdV1::from_bytes(out), (IdV1{0x0102030405060708, 0x1112131415161718}));
}

}  // namespace
}  // namespace klib
