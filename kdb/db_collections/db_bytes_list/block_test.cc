/*
 * Checks how a block in memory places rows, frees their bytes and keeps its room figure. A row
 * goes into the first free segment that holds it, or else at the end of the data; removal turns
 * its run into a segment or shortens the data. The tests compare data, segments, row set and room
 * together, because one edit touches several of them and a failed one may leave some changed.
 */
#include "kdb/db_collections/db_bytes_list/block.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kdb {
namespace {

using Bytes = std::vector<uint8_t>;
using Segs = std::vector<FreeSeg>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(BytesListBlockAllocTest, FirstFitPlacement) {
  struct Case {
    const char* name;
    Segs segs;
    std::string_view row;
    uint64_t pos;
    // Compared in order: a segment used up is replaced by the last one, so the list does not stay
    // sorted by position.
    Segs segs_after;
    std::string_view data_after;
  };
  // The data is "0123456789" in every case.
  const Case cases[] = {
      {"no segment: append", {}, "ab", 10, {}, "0123456789ab"},
      {"too small: append", {{2, 1}}, "ab", 10, {{2, 1}}, "0123456789ab"},
      {"first that fits, front taken", {{0, 1}, {3, 4}, {8, 2}}, "ab", 3, {{0, 1}, {5, 2}, {8, 2}}, "012ab56789"},
      {"exact fit: last moves in", {{3, 2}, {6, 1}, {8, 2}}, "ab", 3, {{8, 2}, {6, 1}}, "012ab56789"},
      {"exact fit of the last", {{0, 1}, {8, 2}}, "ab", 8, {{0, 1}}, "01234567ab"},
  };
  for (const auto& c : cases) {
    BytesListBlock block;
    block.data = bytes("0123456789");
    block.free_segs = c.segs;
    block.room = 40;
    Bytes row = bytes(c.row);
    EXPECT_EQ(block.alloc(row), c.pos) << c.name;
    EXPECT_EQ(block.free_segs, c.segs_after) << c.name;
    EXPECT_EQ(block.data, bytes(c.data_after)) << c.name;
    EXPECT_TRUE(block.dirty) << c.name;
    EXPECT_EQ(block.room, 40) << c.name << ": placement leaves the room to its caller";
  }
}

TEST(BytesListBlockAllocTest, SegmentAtTheDataEndAppends) {
  BytesListBlock block;
  block.data = bytes("0123");
  block.free_segs = {{4, 6}};
  // Position 4 is the end of the data, so the row extends it, and the segment shrinks from (4, 6)
  // to (6, 4), still beyond the data.
  EXPECT_EQ(block.alloc(bytes("ab")), 4u);
  EXPECT_EQ(block.data, bytes("0123ab"));
  EXPECT_EQ(block.free_segs, (Segs{{6, 4}}));
}

TEST(BytesListBlockAllocTest, StoredSegmentPastTheDataGrowsIt) {
  // Loaded segments are only checked by their sum; one reaching past the data must not write beyond it.
  BytesListBlock block;
  block.data = bytes("0123456789");
  block.free_segs = {{8, 5}};
  // Only 2 bytes of data lie from position 8 on, so the 4-byte row overwrites them and grows the
  // data from 10 to 12.
  EXPECT_EQ(block.alloc(bytes("abcd")), 8u);
  EXPECT_EQ(block.data, bytes("01234567abcd"));
}

struct ThreeRowBlock : ::testing::Test {
  // Rows 1 at (0, 3), 2 at (3, 3) and 300 at (6, 4).
  void SetUp() override {
    block.data = bytes("aaabbbcccc");
    block.rows = {1, 2, 300};
    block.room = 10;
  }
  BytesListBlock block;
};

TEST_F(ThreeRowBlock, RemovingAMiddleRowAddsAFreeSegment) {
  EXPECT_EQ(block.remove_row(2, 3, 3), true);
  EXPECT_EQ(block.free_segs, (Segs{{3, 3}}));
  EXPECT_EQ(block.data.size(), 10u);
  // The room regains the 3 data bytes and the 1 byte that index 2 takes in the row section; index
  // 300 gives back 2 there.
  EXPECT_EQ(block.room, 10 + 3 + 1);
  EXPECT_TRUE(block.dirty);
}

TEST_F(ThreeRowBlock, RemovingTheLastRunTruncates) {
  block.free_segs = {{3, 3}};
  EXPECT_EQ(block.remove_row(300, 6, 4), true);
  EXPECT_EQ(block.data, bytes("aaabbb"));
  EXPECT_EQ(block.free_segs, (Segs{{3, 3}})) << "a segment that now ends the data stays";
  EXPECT_EQ(block.room, 10 + 4 + 2);
}

TEST_F(ThreeRowBlock, RemovingTheOnlyRowEmptiesTheBlock) {
  block.rows = {300};
  block.free_segs = {{0, 6}};
  EXPECT_EQ(block.remove_row(300, 6, 4), true);
  EXPECT_TRUE(block.data.empty());
  EXPECT_TRUE(block.free_segs.empty());
  EXPECT_TRUE(block.rows.empty());
  // Only the removed run and its index are added; the 6 bytes of the dropped segment are not
  // counted again.
  EXPECT_EQ(block.room, 10 + 4 + 2);
}

TEST_F(ThreeRowBlock, RemovingARowNotInTheBlockChangesNothing) {
  EXPECT_EQ(block.remove_row(7, 3, 3), false);
  EXPECT_EQ(block.rows.size(), 3u);
  EXPECT_TRUE(block.free_segs.empty());
  EXPECT_EQ(block.room, 10);
  EXPECT_FALSE(block.dirty);
}

TEST_F(ThreeRowBlock, RunsBeyondTheDataAreRejected) {
  // 8 + 3 = 11 passes the 10 bytes of data. The row set changes before this error is returned, so
  // a caller cannot take a failure to mean an untouched block.
  auto removed = block.remove_row(2, 8, 3);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), "BytesList free seg overceed data range");
  EXPECT_EQ(block.rows.count(2), 0u) << "the row has left the row set all the same";
  EXPECT_TRUE(block.free_segs.empty());
  EXPECT_EQ(block.room, 10);

  // Positions and lengths near 2^32 must not wrap.
  auto wrapped = block.remove_row(1, UINT32_MAX, 2);
  // In 32 bits UINT32_MAX + 2 would come out as 1 and look like a run inside the data.
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().kind(), DBErrorKind::InvalidParam);

  // 4 + 6 ends exactly at the data end, which is allowed, while 5 + 6 is one byte over. UINT64_MAX
  // + 2 would wrap to 1 even in 64 bits.
  EXPECT_TRUE(block.add_free_seg(4, 6));
  auto seg = block.add_free_seg(5, 6);
  ASSERT_FALSE(seg);
  EXPECT_EQ(seg.error().kind(), DBErrorKind::InvalidParam);
  EXPECT_FALSE(block.add_free_seg(UINT64_MAX, 2));
  EXPECT_EQ(block.free_segs, (Segs{{4, 6}}));
}

TEST_F(ThreeRowBlock, CheckRowReachesExactlyToTheDataEnd) {
  auto last = block.check_row(6, 4);
  ASSERT_TRUE(last);
  EXPECT_EQ(Bytes(last->begin(), last->end()), bytes("cccc"));
  auto beyond = block.check_row(6, 5);
  ASSERT_FALSE(beyond);
  // A row that does not fit is reported as bad data, unlike a segment that does not fit, which is
  // an invalid parameter.
  EXPECT_EQ(beyond.error().kind(), DBErrorKind::DBDataErr);
  EXPECT_EQ(beyond.error().text(), "BytesList row info overceed blk data range");
  EXPECT_FALSE(block.check_row(UINT32_MAX, UINT32_MAX));
}

TEST(BytesListBlockRoomTest, RecountAddsFreeSegmentsAndTheConvertedTail) {
  struct Case {
    Segs segs;
    uint64_t tail;
    // Running totals of stored (c) and uncompressed (u) bytes; their ratio converts the tail
    // length, and a c of 0 must not become a divisor.
    uint64_t c, u;
    int64_t room;
  };
  const Case cases[] = {
      {{}, 7, 1000, 3000, 21},           // U x tail / C
      {{{0, 2}, {5, 3}}, 10, 3, 4, 18},  // 5 + 40 / 3 truncated
      {{{0, 2}}, 5, 0, 4, 7},            // no ratio learnt: the tail counts one to one
  };
  for (const auto& c : cases) {
    BytesListBlock block;
    block.data.resize(10);
    block.free_segs = c.segs;
    block.tail_len = c.tail;
    ASSERT_TRUE(block.recount_room(c.c, c.u));
    EXPECT_EQ(block.room, c.room);
  }
}

TEST(BytesListBlockRoomTest, SegmentsLongerThanTheDataKeepTheRoom) {
  // The first pair sums to 11, more than the 10 bytes of data. The second would wrap to 0 in 64
  // bits and seem to fit.
  for (Segs segs : {Segs{{0, 6}, {6, 5}}, Segs{{0, 1}, {0, UINT64_MAX}}}) {
    BytesListBlock block;
    block.data.resize(10);
    block.free_segs = segs;
    block.room = 33;
    auto r = block.recount_room(1, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "BytesList blk free_seg info error");
    EXPECT_EQ(block.room, 33);
  }
}

}  // namespace
}  // namespace kdb
