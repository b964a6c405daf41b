/*
 * Checks that lists and texts pushed into one shared store come back unchanged, that bytes which
 * are not UTF-8 give empty text plus a log record, and that a list number past the end aborts.
 */
#include "klib/utils/compact_arr_list.h"

#include <gtest/gtest.h>

#include <string_view>

#include "klib/utils/array_utils/utf8_bytes.h"

namespace klib {
namespace {

TEST(CompactArrList, ListsComeBackAsPushed) {
  CompactArrList<uint32_t> list;
  // The empty list gets range (3, 0) and {7} gets (3, 1): equal starts, told apart by length
  // alone.
  std::vector<std::vector<uint32_t>> lists{{1, 2, 3}, {}, {7}, {4, 4}};
  for (const auto& l : lists) list.push(l);
  ASSERT_EQ(list.len(), lists.size());
  for (size_t i = 0; i < lists.size(); ++i) {
    auto got = list.get(i);
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()), lists[i]);
  }
}

TEST(CompactArrList, TextsAndInvalidUtf8) {
  CompactArrList<uint8_t> texts;
  texts.push(as_bytes_of("pīn"));
  texts.push(as_bytes_of("\xFF"));
  texts.push(as_bytes_of(""));
  EXPECT_EQ(texts.get_str(0), "pīn");
  EXPECT_EQ(texts.get_str(2), "");

  ::testing::internal::CaptureStderr();
  // The result equals that of the stored empty text, so only the log shows the rejection.
  EXPECT_EQ(texts.get_str(1), "");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("SortedDeltaListItemStr get method encounter illegal utf8 bytes: [255]"), std::string::npos)
      << log;
}

TEST(CompactArrListDeathTest, ListNumberPastTheEndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CompactArrList<uint8_t> texts;
  texts.push(as_bytes_of("a"));
  EXPECT_DEATH(texts.get(1), "list number out of range");
}

}  // namespace
}  // namespace klib
