/*
 * Pins the stored bytes of a bytes list block: backward varints, chain varints, and the tail area
 * and row section behind the payload. Expected bytes are spelled out, so a format change fails
 * here even when writer and reader still agree with each other. The ThreeSlotBlock tests share one
 * encoded content, which is cut into slots, gathered again along the chain and parsed. The
 * remaining tests cover short, overfull and corrupt tails.
 */
#include "kdb/db_collections/db_bytes_list/block_codec.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "kdb/db_collections/db_bytes_list/block.h"

namespace kdb {
namespace {

using Bytes = std::vector<uint8_t>;

// Ten bytes hold the longest 64-bit varint. The number is written against the end of the buffer,
// so a wrong returned start would let 0xEE filler in or cut bytes off.
Bytes varint(uint64_t x) {
  Bytes buf(10, 0xEE);
  auto start = put_varint_backward(buf, buf.size(), x);
  EXPECT_TRUE(start);
  return Bytes(buf.begin() + static_cast<ptrdiff_t>(*start), buf.end());
}

klib::CompactIntError::Kind compact_kind(const DBError& e) {
  return std::get<const klib::CompactIntError*>(e.source())->kind;
}

TEST(BackwardVarintTest, StoredBytesAndLengths) {
  struct Case {
    uint64_t x;
    Bytes stored;
  };
  // 300 is 2 * 128 + 44: the low group 44 goes last with bit 7 set (0xAC), and the high group 2
  // stands before it without that bit.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x01, 0x80}},
      {300, {0x02, 0xAC}},
      {UINT64_MAX, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(varint(c.x), c.stored) << c.x;
    EXPECT_EQ(leb(c.x), c.stored.size()) << c.x;
    klib::BackwardVarintCursor cursor(c.stored);
    auto back = take_varint_backward(cursor);
    ASSERT_TRUE(back) << c.x;
    EXPECT_EQ(*back, c.x);
  }
}

TEST(BackwardVarintTest, WritingNeedsRoomAndReadingNeedsAnEnd) {
  Bytes buf(1);
  auto no_room = put_varint_backward(buf, 1, 300);
  ASSERT_FALSE(no_room);
  EXPECT_EQ(no_room.error().kind(), DBErrorKind::CompactIntErr);

  Bytes runs_out = {0x80, 0x80};
  klib::BackwardVarintCursor c1(runs_out);
  EXPECT_EQ(compact_kind(take_varint_backward(c1).error()), klib::CompactIntError::Kind::VarintReadUnexpectedEnd);
  // One byte more than a 64-bit varint can take, so this must count as illegal data and not as a
  // missing end.
  Bytes too_long(11, 0x80);
  klib::BackwardVarintCursor c2(too_long);
  EXPECT_EQ(compact_kind(take_varint_backward(c2).error()), klib::CompactIntError::Kind::VarintIllegalData);
}

TEST(ChainValueTest, FirstSlotIsOddLastIsBelowTwo) {
  const uint64_t one[] = {4};
  EXPECT_EQ(chain_value(one, 0), 1u);
  const uint64_t three[] = {7, 9, 12};
  // The next slot is 9, so 2 * 9 + 2 = 20, plus 1 for the first slot. The added 2 keeps a next
  // slot of index 0 apart from the 0 that ends the chain.
  EXPECT_EQ(chain_value(three, 0), 21u);
  EXPECT_EQ(chain_value(three, 1), 26u);
  EXPECT_EQ(chain_value(three, 2), 0u);
}

// A block of three 8-byte slots (7, 9, 12) holding row 5 in an 11-byte payload, with an 8-byte tail area
// that lists the block under room 300 and keeps one free segment (2, 3).
struct ThreeSlotBlock : ::testing::Test {
  void SetUp() override {
    block.rows.insert(5);
    block.free_segs.emplace_back(2, 3);
    std::string_view payload = "hello world";
    content.assign(payload.begin(), payload.end());
    content.resize(payload.size() + 8 + 2 + 1);  // tail area, row section, one byte past the last slot
    // Three 8-byte slots less one chain byte each leave 21 bytes of content, so the numbers must
    // end there and not at the spare byte.
    ASSERT_TRUE(write_block_tail(std::span(content).first(21), block, {.tail_len = 8, .listed_room = 300}));
  }

  BytesListBlock block;
  Bytes content;
  const uint64_t slots[3] = {7, 9, 12};
};

TEST_F(ThreeSlotBlock, ContentEndsInTailAreaThenRowSection) {
  // Read from the back: one row, row 5, tail length 8, room 300, one segment, position 2, length
  // 3. The tail's numbers fill 6 of its 8 bytes; the other two are the zeros in front.
  EXPECT_EQ(Bytes(content.begin() + 11, content.begin() + 21),
            (Bytes{0x00, 0x00, 0x03, 0x02, 0x01, 0x02, 0xAC, 0x08, 0x05, 0x01}));
}

TEST_F(ThreeSlotBlock, SlotsCarryTheContentEachEndingInItsChainVarint) {
  Bytes before = content;
  BlockSlotWriter writer(content, slots, 8);
  std::vector<std::pair<uint64_t, Bytes>> written;
  // Each slot is copied because the following call changes the bytes its span points to. The loop
  // must run until nothing is returned, since that last call restores the bytes under slot 12's
  // chain varint.
  while (auto slot = writer.next_slot())
    written.emplace_back(slot->first, Bytes(slot->second.begin(), slot->second.end()));
  ASSERT_EQ(written.size(), 3u);
  // The chain value 21 covers the 'o' at byte 7, so the next slot begins with that 'o'. Slots
  // start at content bytes 0, 7 and 14.
  EXPECT_EQ(written[0], (std::pair<uint64_t, Bytes>{7, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 21}}));
  EXPECT_EQ(written[1], (std::pair<uint64_t, Bytes>{9, {'o', 'r', 'l', 'd', 0, 0, 3, 26}}));
  EXPECT_EQ(written[2], (std::pair<uint64_t, Bytes>{12, {0x02, 0x01, 0x02, 0xAC, 0x08, 0x05, 0x01, 0x00}}));
  EXPECT_EQ(content, before) << "the chain varints are taken off the content again";

  // Reading the slots back along the chain gathers the same content.
  Bytes buf;
  BlockContentReader reader(buf, 8);
  std::optional<uint64_t> next = 7;
  std::vector<uint64_t> visited;
  for (const auto& [slot, bytes] : written) {
    ASSERT_EQ(next, slot);
    visited.push_back(slot);
    auto space = reader.slot_space();
    std::copy(bytes.begin(), bytes.end(), space.begin());
    // end_slot() parses only the first 8 bytes and then cuts the buffer back to the content, so
    // this ninth byte must not show up in the result.
    space[8] = 0x80;  // the flag byte read with the slot
    auto step = reader.end_slot();
    ASSERT_TRUE(step);
    // 21 / 2 - 1 gives slot 9, 26 / 2 - 1 gives slot 12, and 0 is below 2, which ends the chain.
    next = *step;
  }
  EXPECT_FALSE(next);
  EXPECT_EQ(Bytes(reader.content().begin(), reader.content().end()), Bytes(before.begin(), before.begin() + 21));
}

TEST_F(ThreeSlotBlock, TailReadsBackWithOrWithoutFreeSegments) {
  BytesListBlock back;
  auto payload_len = read_block_tail(std::span(content).first(21), back, true);
  ASSERT_TRUE(payload_len) << payload_len.error().message();
  EXPECT_EQ(*payload_len, 11u);
  EXPECT_EQ(back.rows, block.rows);
  EXPECT_EQ(back.tail_len, 8u);
  EXPECT_EQ(back.listed_room, 300u);
  EXPECT_EQ(back.free_segs, block.free_segs);

  BytesListBlock rows_only;
  EXPECT_EQ(read_block_tail(std::span(content).first(21), rows_only, false), 11u);
  EXPECT_EQ(rows_only.listed_room, 0u);
  EXPECT_TRUE(rows_only.free_segs.empty());
}

TEST(BlockTailTest, ShortTailHoldsOnlyItsLength) {
  for (uint64_t tail : {1, 2}) {
    BytesListBlock block;
    block.rows.insert(300);
    block.free_segs.emplace_back(0, 1);  // not kept: a tail this short has no room for it
    Bytes content(4 + tail + 3, 0xAA);
    ASSERT_TRUE(write_block_tail(content, block, {.tail_len = tail, .listed_room = 9}));
    Bytes expected(4, 0xAA);
    // The tail length counts its own byte, so only tail - 1 zeros stand before it.
    expected.resize(4 + tail - 1, 0);
    expected.insert(expected.end(), {uint8_t(tail), 0x02, 0xAC, 0x01});
    EXPECT_EQ(content, expected) << tail;

    BytesListBlock back;
    EXPECT_EQ(read_block_tail(content, back, true), 4u);
    EXPECT_EQ(back.tail_len, tail);
    EXPECT_TRUE(back.free_segs.empty());
    EXPECT_EQ(back.listed_room, 0u);
  }
}

TEST(BlockTailTest, NumbersThatDoNotFitTheTailLeaveThePayloadAlone) {
  BytesListBlock block;
  block.rows.insert(1);
  block.free_segs.emplace_back(1000, 1000);  // needs 5 bytes beside length, room and count
  Bytes content(4 + 4 + 2, 0xAA);
  // Length, room and count leave one byte of the tail, and position 1000 needs two. By then the
  // tail has been zeroed and partly written; only the payload stays as it was.
  auto r = write_block_tail(content, block, {.tail_len = 4, .listed_room = 0});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DBErrorKind::CompactIntErr);
  EXPECT_EQ(Bytes(content.begin(), content.begin() + 4), Bytes(4, 0xAA));
}

TEST(BlockTailTest, CorruptTailsAreRejected) {
  struct Case {
    const char* name;
    Bytes content;
    DBErrorKind kind;
    std::string text;
  };
  // In the second case the row section takes 2 of the 3 bytes, leaving one for a tail that claims
  // 2. In the fourth, 0x7F asks for 127 rows with a single byte to read them from.
  const Case cases[] = {
      {"duplicate row", {0xAA, 0x01, 0x05, 0x05, 0x02}, DBErrorKind::DBDataErr, "BytesList blk idxs duplicate: 5"},
      {"tail longer than content", {0x02, 0x05, 0x01}, DBErrorKind::DBDataErr, "Wrong bytes list free len info"},
      // A tail of 3 whose numbers take 5 bytes (length, room, a count of 1 and one segment).
      {"numbers beyond the tail",
       {0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x05, 0x01},
       DBErrorKind::DBDataErr,
       "Wrong bytes list free len info"},
      {"count beyond the bytes", {0x01, 0x7F}, DBErrorKind::CompactIntErr, ""},
      {"empty content", {}, DBErrorKind::CompactIntErr, ""},
  };
  for (const auto& c : cases) {
    BytesListBlock block;
    auto r = read_block_tail(c.content, block, true);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
  }
}

}  // namespace
}  // namespace kdb
