/*
 * Tests the list loader on hand-written bytes, with inline and LZ4 blocks, and the cursor on a
 * list built directly from parts. The table cases run the whole path from stored bytes through the
 * number decoder and the structure check to the item texts. The rest covers refused input and the
 * handling of an item that is not UTF-8.
 */
#include "klib/storage/column/sorted_delta_list.h"

#include <gtest/gtest.h>

#include "klib/compression/compression.h"
#include "klib/utils/compact_int/compact_int.h"

namespace klib {
namespace {

using Bytes = std::vector<uint8_t>;

// With both blocks stored, the number batches come first with no length of their own, followed by
// a LEB128 data length and the raw data.
constexpr ColumnCompressConfig kInline = {{CompressMethod::Stored, 0}, {CompressMethod::Stored, 0}};
constexpr ColumnCompressConfig kLz4 = {{CompressMethod::Lz4Block, 0}, {CompressMethod::Lz4Block, 0}};

// Reads the list with one cursor and rising indexes, so each item is built from the one before it.
std::vector<std::string> texts(const SortedDeltaBytesListCoreRaw& list) {
  std::vector<std::string> out;
  SortedDeltaBytesListCoreRaw::Cursor cursor;
  for (size_t i = 0; i < list.size(); ++i) {
    list.seek(cursor, i);
    out.emplace_back(SortedDeltaBytesListCoreRaw::item_str(cursor));
  }
  return out;
}

TEST(SortedDeltaListTest, LoadsInlineFrontCodedLists) {
  struct Case {
    const char* what;
    Bytes stored;
    std::vector<std::string> items;
  };
  // In the first case 0x08 is a width-2 batch of 8 values, cut to the 3 wanted. With base 0, 0x28
  // holds 0, 2, 2 from the low bits up; with base 1, 0x02 holds 2, 0, 0 and so gives 3, 1, 1. The
  // next byte, 0x05, is the data length. The empty list is only its data length 0, as no batch is
  // read for a count of 0.
  const Case cases[] = {
      // Prefixes 0, 2, 2 and suffixes 3, 1, 1 as two width-2 batches; data E4 B8 80 81 83.
      {"一丁七", {0x08, 0x00, 0x28, 0x08, 0x01, 0x02, 0x05, 0xE4, 0xB8, 0x80, 0x81, 0x83}, {"一", "丁", "七"}},
      // Prefixes 0, 1, 3 and suffixes 3, 2, 0: the repeated item has an empty suffix.
      {"〇㓰㓰", {0x08, 0x00, 0x34, 0x08, 0x00, 0x0B, 0x05, 0xE3, 0x80, 0x87, 0x93, 0xB0}, {"〇", "㓰", "㓰"}},
      {"no items", {0x00}, {}},
  };
  for (const auto& c : cases) {
    Bytes with_tail = c.stored;
    with_tail.push_back(0xEE);  // the load reports where the list ends
    auto list = load_sorted_bytes_column(static_cast<uint32_t>(c.items.size()), kInline, with_tail);
    ASSERT_TRUE(list.has_value()) << c.what << ": " << list.error().message();
    EXPECT_EQ(list->second, c.stored.size()) << c.what;
    EXPECT_EQ(texts(list->first), c.items) << c.what;
  }
}

TEST(SortedDeltaListTest, LoadsCompressedBlocks) {
  // The same 一丁七 list with both blocks as code-4 blobs behind a LEB128 length.
  Bytes numbers = {0x08, 0x00, 0x28, 0x08, 0x01, 0x02}, data = {0xE4, 0xB8, 0x80, 0x81, 0x83};
  Bytes stored;
  // The numbers must come before the data, the order in which the loader reads the two blocks.
  for (const Bytes* content : {&numbers, &data}) {
    Bytes blob;
    ASSERT_TRUE(compress(CompressMethod::Lz4Block, 0, *content, blob).has_value());
    write_varint(blob.size(), stored);
    stored.insert(stored.end(), blob.begin(), blob.end());
  }
  auto list = load_sorted_bytes_column(3, kLz4, stored);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  EXPECT_EQ(list->second, stored.size());
  EXPECT_EQ(texts(list->first), (std::vector<std::string>{"一", "丁", "七"}));

  Bytes damaged = stored;
  // As a LEB128, 0x7F is complete in one byte and reads as 127.
  damaged[0] = 0x7F;  // a block length beyond the input
  EXPECT_EQ(load_sorted_bytes_column(3, kLz4, damaged).error().kind, ColumnStorageError::Kind::DataErr);
}

TEST(SortedDeltaListTest, SeekWalksForwardAndRestartsBackwards) {
  // The suffix lengths 1, 1, 1, 2, 2, 0 and 3 add up to the 10 data bytes. Item 5 repeats item 4
  // whole, and item 6 keeps only its "g".
  std::vector<SortedDeltaBytesListCoreRaw::Item> items = {{0, 1}, {1, 1}, {2, 1}, {1, 2}, {0, 2}, {2, 0}, {1, 3}};
  std::string data = "abcdeghxyz";
  // a, ab, abc, ade, gh, gh, gxyz
  auto list = SortedDeltaBytesListCoreRaw::from_parts(items, Bytes(data.begin(), data.end()));
  ASSERT_TRUE(list.has_value());
  SortedDeltaBytesListCoreRaw::Cursor cursor;
  // The order mixes both directions: 5, 3, 6 and 4 are reached by walking on, while 2 and 0 lie
  // behind the cursor and restart it.
  for (auto [index, expected] : std::vector<std::pair<size_t, std::string>>{
           {5, "gh"}, {2, "abc"}, {3, "ade"}, {6, "gxyz"}, {0, "a"}, {4, "gh"}}) {
    list->seek(cursor, index);
    EXPECT_FALSE(cursor.past_end());
    EXPECT_EQ(cursor.bytes(), expected) << index;
  }
  // Index 7 equals size(), the first one past the end. The seek to 1 after it shows that a cursor
  // can come back from there.
  list->seek(cursor, 7);
  EXPECT_TRUE(cursor.past_end());
  EXPECT_EQ(cursor.bytes(), "");
  list->seek(cursor, 1);
  EXPECT_EQ(cursor.bytes(), "ab");
}

TEST(SortedDeltaListTest, StructureErrorsNameTheListType) {
  const std::string expected =
      "Fts const size serialize err: Unexpected end when deserialize "
      "klib::utils::collections::sorted_list::sorted_delta_list::SortedDeltaBytesListCoreRaw<klib::utils::"
      "collections::sorted_list::sorted_delta_list_types::SortedDeltaBytesListDeltaIntC<u16>> from data.";
  struct Case {
    const char* what;
    Bytes stored;
    uint32_t count;
  };
  // The first three cases are refused by from_parts. The last fails earlier, in the loader's
  // 16-bit check: the raw bytes 70 11 01 00 are 0x00011170, which is 70000. Both places give the
  // same message.
  const Case cases[] = {
      // Item 0 with prefix 1.
      {"prefix on the first item", {0x04, 0x00, 0x01, 0x08, 0x00, 0x03, 0x03, 'a', 'b', 'c'}, 1},
      // Data one byte longer than the suffixes.
      {"data too long", {0x08, 0x00, 0x28, 0x08, 0x01, 0x02, 0x06, 0xE4, 0xB8, 0x80, 0x81, 0x83, 0x84}, 3},
      // Item 1 sharing 3 bytes with an item of 1 byte.
      {"prefix longer than the item before", {0x08, 0x00, 0x0C, 0x00, 0x01, 0x02, 'a', 'b'}, 2},
      // A suffix length of 70000 (a raw batch).
      {"length above 16 bits", {0x00, 0x00, 0xFC, 0x70, 0x11, 0x01, 0x00, 0x00}, 1},
  };
  for (const auto& c : cases) {
    auto list = load_sorted_bytes_column(c.count, kInline, c.stored);
    ASSERT_FALSE(list.has_value()) << c.what;
    EXPECT_EQ(list.error().message(), expected) << c.what;
  }
  // The count alone decides this, before the bytes are looked at.
  EXPECT_EQ(load_sorted_bytes_column(kMaxColumnBlockRows + 1, kInline, Bytes{0x00}).error().kind,
            ColumnStorageError::Kind::DataErr);
  // The batches give prefix 0 and suffix 1; the data length 5 then has no bytes behind it.
  EXPECT_EQ(load_sorted_bytes_column(1, kInline, Bytes{0x00, 0x00, 0x00, 0x01, 0x05}).error().kind,
            ColumnStorageError::Kind::DataErr);  // data length beyond the input
}

TEST(SortedDeltaListTest, InvalidUtf8IsLoggedAndReadAsEmpty) {
  // Two columns of one row: a lone 0xFF, then "ok".
  Bytes stored = {0x00, 0x00, 0x00, 0x01, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x02, 'o', 'k'};
  ::testing::internal::CaptureStderr();
  // The first column takes 6 bytes and the second 7. The bad item must not stop the load, or the
  // second column would not be reached.
  auto group = decode_row_group(1, 2, kInline, stored);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(group.has_value()) << group.error().message();
  EXPECT_EQ(group->second, stored.size());
  EXPECT_EQ(text_at(group->first[0], 0), "");
  EXPECT_EQ(text_at(group->first[1], 0), "ok");
  // Searched for, not compared whole, because the item passes through item_str twice: once in the
  // loader's walk and once when its text is copied out.
  EXPECT_NE(log.find("SortedDeltaListItemStr get method encounter illegal utf8 bytes: [255]"), std::string::npos);
}

}  // namespace
}  // namespace klib
