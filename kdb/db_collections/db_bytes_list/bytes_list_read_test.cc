/*
 * Stores hand-built blocks with the editor's own flush, then reads them back with `load_block` and
 * `BytesListIter` to pin down both the round trip and the errors for damaged data. Each test
 * creates a list and does its work inside one `transact` call: it reserves data slots, writes
 * blocks or raw bytes into them, and reads in the same transaction. The iterator tests also push
 * index rows by hand, because `store_block` writes only the block side. They save index and data
 * and let the editor go before they open the iterator. Expected bytes come from fixed generators,
 * so a failure repeats exactly.
 */
#include "kdb/db_collections/db_bytes_list/bytes_list_read.h"

#include <gtest/gtest.h>

#include <map>

#include "kdb/db_collections/db_bytes_list/testing/bytes_list_test.h"

namespace kdb {
namespace {

using testing::bytes_cfg;
using Bytes = std::vector<uint8_t>;

// A linear congruential generator with a fixed start value, so each call yields the same sequence:
// `random_bytes(100)` equals the first 100 bytes of `random_bytes(5000)`. Such bytes hardly
// compress, which keeps the number of slots a block needs predictable.
Bytes random_bytes(size_t n) {
  Bytes out(n);
  uint64_t x = 0x9E3779B97F4A7C15;
  for (auto& b : out) {
    x = x * 6364136223846793005 + 1442695040888963407;
    // The low bits of a generator modulo 2^64 repeat with short periods, so the top byte is taken.
    b = static_cast<uint8_t>(x >> 56);
  }
  return out;
}

// Stores `block` (its data, rows and free segments) over `slots`, which are reserved, with the editor's own
// write-back. Its room is set high, so that the flush does not compact the block: its rows need no index rows.
klib::Future<DBResult<void>> store_block(DBContextWriteLocked& ctx, BytesListCoreEditor& ed,
                                         const BytesListBlock& block, const std::vector<uint64_t>& slots) {
  BytesListBlock& b = ed.current;
  b.reset();
  b.data = block.data;
  b.rows = block.rows;
  b.free_segs = block.free_segs;
  for (uint64_t s : slots) b.slots.push(s);
  b.room = int64_t{1} << 40;
  b.loaded = true;
  b.dirty = true;
  co_return co_await ed.flush_blocks(ctx);
}

// Writes slot s whole: zeros ending in the chain varint v.
klib::Future<DBResult<void>> store_raw_slot(DBContextWriteLocked& ctx, BytesDataLocked& list, uint64_t s, uint64_t v) {
  // The varint is written backward from the end because a slot's chain varint ends with the slot's
  // last byte. Its lowest bit is set in the first slot of a block.
  Bytes bytes(list.ext().config.block_size);
  (void)put_varint_backward(bytes, bytes.size(), v);
  co_return co_await list.slots().write_slot(ctx, s, bytes, 0);
}

class BytesListReadTest : public testing::BytesListTest {};

TEST_F(BytesListReadTest, LoadBlockReadsWhatWasStoredForEveryMethod) {
  for (uint8_t m = 0; m <= 5; ++m) {
    SCOPED_TRACE(int{m});
    BytesListCore list = create_list(bytes_cfg(2048, static_cast<klib::CompressMethod>(m)));
    // Built outside the coroutine: g++ 12 cannot keep initializer lists in a coroutine frame.
    BytesListBlock stored;
    // 5000 bytes that do not shrink need three slots of 2048 bytes, since two hold only 4096. The
    // chain below must therefore name three slots.
    stored.data = random_bytes(5000);
    stored.rows = {3, 5, 9};
    stored.free_segs = {{100, 50}};
    // The slots are not neighbours, so the load finds the right bytes only by following the chain
    // varints.
    const std::vector<uint64_t> chain{7, 9, 12};
    // A smaller block of other bytes, loaded into the same structure after the larger one and before it again:
    // neither may keep bytes of the other.
    BytesListBlock small;
    // The last 700 bytes of the large block in reverse order, which fit in one slot.
    small.data.assign(stored.data.rbegin(), stored.data.rbegin() + 700);
    small.rows = {4};
    const std::vector<uint64_t> small_chain{2};
    auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      // Thirteen reservations in a new list give slots 0 to 12, so that the highest slot named in
      // `chain` exists before it is written.
      for (int i = 0; i < 13; ++i) {
        if (auto s = co_await ed->data.reserve(ctx); !s) co_return std::unexpected(s.error());
      }
      if (auto s = co_await store_block(ctx, *ed, small, small_chain); !s) co_return s;
      if (auto s = co_await store_block(ctx, *ed, stored, chain); !s) co_return s;
      // `ed->current` still describes the block flushed last. The larger block has to be stored
      // second for this to be its listed room.
      const uint64_t listed = ed->current.listed_room;
      // Checks inside the coroutine use EXPECT, since the ASSERT macros contain a plain `return`,
      // which a coroutine does not allow.
      EXPECT_NE(listed, 0u);

      BytesListBlock b;
      if (auto l = co_await load_block(b, ed->data, ctx, 7, ed->totals); !l) co_return l;
      EXPECT_TRUE(b.loaded);
      EXPECT_EQ(b.data, stored.data);
      EXPECT_EQ(b.rows, stored.rows);
      EXPECT_EQ(std::vector<uint64_t>(b.slots.begin(), b.slots.end()), chain);
      EXPECT_EQ(b.free_segs, stored.free_segs);
      EXPECT_EQ(b.listed_room, listed);
      // The room is the 50 bytes of the free segment plus the unused tail of the slots. The tail
      // is counted in stored bytes, so it is scaled by the list's ratio u / c, multiplying first
      // to keep the integer division from losing the fraction early.
      EXPECT_EQ(b.room, static_cast<int64_t>(50 + b.tail_len * ed->totals.u / ed->totals.c));

      if (auto l = co_await load_block(b, ed->data, ctx, 2, ed->totals); !l) co_return l;
      EXPECT_EQ(b.data, small.data);
      EXPECT_EQ(b.rows, small.rows);

      // Without totals the load leaves the free segments empty and the listed room at 0, while the
      // data is still complete.
      if (auto l = co_await load_block(b, ed->data, ctx, 7, std::nullopt); !l) co_return l;
      EXPECT_EQ(b.data, stored.data);
      EXPECT_TRUE(b.free_segs.empty());
      EXPECT_EQ(b.listed_room, 0u);
      co_return DBResult<void>{};
    });
    ASSERT_TRUE(r) << r.error().message();
  }
}

TEST_F(BytesListReadTest, LoadBlockRejectsBrokenChains) {
  struct Case {
    const char* name;
    uint64_t chain;  // the chain varint of slot 6
    const char* text;
  };
  const Case cases[] = {
      {"a slot naming itself", 2 * 7 + 1, "BytesList blk slot chain cycle"},
      {"a slot past the list", 2 * 101 + 1, "BytesList blk slot out of range"},
      {"a slot not in use", 2 * 9 + 1, "BytesList blk slot not in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A list of its own: the failed transaction of the case before is still being aborted.
    BytesListCore list = create_list(bytes_cfg(2048));
    auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      for (int i = 0; i < 10; ++i) {
        if (auto s = co_await ed->data.reserve(ctx); !s) co_return std::unexpected(s.error());
      }
      if (auto s = co_await store_raw_slot(ctx, ed->data, 6, c.chain); !s) co_return s;
      BytesListBlock b;
      // The load's error becomes the result of the transaction, so its kind and text can be
      // checked outside.
      co_return co_await load_block(b, ed->data, ctx, 6, ed->totals);
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DBErrorKind::DBDataErr);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

// One changed byte of a stored block's payload: every code that checks its data refuses it, and the load
// fails with IOErr carrying the decompressor's own text, as a read of damaged stored data must (never an
// abort of the process).
TEST_F(BytesListReadTest, APayloadThatDoesNotDecompressIsAnIoError) {
  struct Case {
    klib::CompressMethod method;
    const char* damage;
    // Chooses the damaged offset from the payload's length, which is known only after compressing.
    size_t (*at)(size_t payload_len);
    uint8_t mask;
  };
  const Case cases[] = {
      // Bits 1 and 2 of the first byte: the reserved block type.
      {klib::CompressMethod::Deflate, "reserved block type", [](size_t) { return size_t{0}; }, 0x06},
      {klib::CompressMethod::Lz4Frame, "a byte inside the frame", [](size_t n) { return n / 2; }, 0x10},
      {klib::CompressMethod::SnappyFrame, "a byte inside the chunk", [](size_t n) { return n / 2; }, 0x10},
      // Our zstd frames carry no checksum, so only damage to the frame's own fields shows.
      {klib::CompressMethod::Zstd, "the frame's magic", [](size_t) { return size_t{0}; }, 0xFF},
  };
  Bytes text;
  // Stops at the first line that reaches 1500 bytes, so the text overshoots by less than one line.
  for (int i = 0; text.size() < 1500; ++i) {
    std::string line = "tile " + std::to_string(i) + " falls onto tile " + std::to_string(i + 1) + "; ";
    text.insert(text.end(), line.begin(), line.end());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    BytesListCore list = create_list(bytes_cfg(2048, c.method));
    BytesListBlock stored;
    stored.data = text;
    stored.rows = {0};
    const std::vector<uint64_t> chain{0};
    Bytes packed;
    ASSERT_TRUE(klib::compress(c.method, 0, text, packed));
    // Leaves at least 48 bytes of the 2048-byte slot for what follows the payload, so the block
    // fits in slot 0 and the damaged offset lies there too.
    ASSERT_LT(packed.size(), 2000u);
    const size_t at = c.at(packed.size());
    auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      if (auto s = co_await ed->data.reserve(ctx); !s) co_return std::unexpected(s.error());
      if (auto s = co_await store_block(ctx, *ed, stored, chain); !s) co_return s;
      auto& slots = ed->data.slots();
      uint8_t byte = 0;
      if (auto g = co_await slots.box.read_data(ctx, slots.slot_pos(0) + at, std::span(&byte, 1)); !g) co_return g;
      // Confirms that the slot begins with the same payload as the separate `compress` call.
      // Otherwise the offset could hit some other part of the block.
      EXPECT_EQ(byte, packed[at]);
      byte ^= c.mask;
      if (auto w = co_await slots.box.write_data(ctx, slots.slot_pos(0) + at, std::span<const uint8_t>(&byte, 1)); !w) {
        co_return w;
      }
      BytesListBlock b;
      auto loaded = co_await load_block(b, ed->data, ctx, 0, ed->totals);
      EXPECT_FALSE(loaded);
      // Calling `error()` on a successful result is undefined, so the test leaves here once the
      // failure is recorded.
      if (loaded) co_return DBResult<void>{};
      Bytes damaged = packed;
      damaged[at] ^= c.mask;
      Bytes out;
      // Decompressing the same damaged bytes directly supplies the expected text, so the test does
      // not fix the wording of each library.
      auto direct = klib::decompress(c.method, damaged, out, UINT32_MAX);
      EXPECT_FALSE(direct);
      EXPECT_EQ(loaded.error().kind(), DBErrorKind::IOErr);
      if (!direct) {
        EXPECT_EQ(loaded.error().message(), "DB io err: " + direct.error().text);
      }
      co_return DBResult<void>{};
    });
    ASSERT_TRUE(r) << r.error().message();
  }
}

}  // namespace
}  // namespace kdb

namespace kdb {
namespace {

TEST_F(BytesListReadTest, IteratorYieldsEveryRowOnceAndABlocksRowsTogether) {
  BytesListCore list = create_list(bytes_cfg(2048));
  BytesListBlock stored;
  stored.data = random_bytes(100);
  stored.rows = {1, 3, 4};
  const std::vector<uint64_t> chain{0};
  // Each entry is block, position, length. Together the three cover the 100 bytes without a gap: 0
  // to 20, 20 to 50, 50 to 100.
  const BlockRowInfo rows[] = {{0, 0, 20}, {0, 20, 30}, {0, 50, 50}};
  std::vector<std::pair<uint64_t, Bytes>> got;
  auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      if (auto s = co_await ed->data.reserve(ctx); !s) co_return std::unexpected(s.error());
      if (auto s = co_await store_block(ctx, *ed, stored, chain); !s) co_return s;
      const Bytes ab{'a', 'b'};
      IndexRowValue values[] = {encode_row_info(inline_row(ab)), encode_row_info(rows[0]),
                                encode_row_info(rows[0]),        encode_row_info(rows[1]),
                                encode_row_info(rows[2]),        encode_row_info(inline_row({}))};
      for (const auto& v : values) {
        if (auto p = co_await ed->index.push(ctx, v.value, v.tag); !p) co_return std::unexpected(p.error());
      }
      // Leaves a hole at row 2 while the later rows keep their ids. `set_block_row` then reports
      // none for it and must not bring the row back.
      if (auto f = co_await ed->index.remove(ctx, 2); !f) co_return std::unexpected(f.error());
      auto none = co_await set_block_row(ed->index, ctx, 2, rows[0]);
      EXPECT_EQ(none.value(), std::nullopt);
      auto some = co_await set_block_row(ed->index, ctx, 1, rows[0]);
      EXPECT_EQ(some.value(), std::optional<uint64_t>{1});
      if (auto s = co_await ed->index.save(ctx); !s) co_return s;
      if (auto s = co_await ed->data.save(ctx); !s) co_return s;
    }
    auto it = co_await BytesListIter::create(list, ctx);
    if (!it) co_return std::unexpected(it.error());
    for (;;) {
      auto item = co_await it->next(ctx);
      if (!item) co_return std::unexpected(item.error());
      // The outer result carries an error, the inner optional the end of the list, so they are
      // tested in this order.
      if (!*item) break;
      // Copies the bytes, because `got` is compared after the transaction has ended.
      got.emplace_back((*item)->first, Bytes((*item)->second.begin(), (*item)->second.end()));
    }
    auto after = co_await it->next(ctx);
    EXPECT_EQ(after.value(), std::nullopt);
    co_return DBResult<void>{};
  });
  ASSERT_TRUE(r) << r.error().message();
  auto part = [&](size_t pos, size_t len) { return Bytes(stored.data.begin() + pos, stored.data.begin() + pos + len); };
  // Rows 0, 1, 3, 4 and 5. Row 5 is empty but present, so it is yielded, unlike the removed row 2.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], (std::pair<uint64_t, Bytes>{0, Bytes{'a', 'b'}}));
  EXPECT_EQ(got[1], (std::pair<uint64_t, Bytes>{1, part(0, 20)}));
  // The block's other rows follow its first one, in either order.
  std::map<uint64_t, Bytes> rest{got[2], got[3]};
  EXPECT_EQ(rest, (std::map<uint64_t, Bytes>{{3, part(20, 30)}, {4, part(50, 50)}}));
  EXPECT_EQ(got[4], (std::pair<uint64_t, Bytes>{5, Bytes{}}));
}

}  // namespace
}  // namespace kdb

namespace kdb {
namespace {

// Damage that only a whole block shows: a free segment reaching past the data, and a row of the block
// whose index row names another block.
TEST_F(BytesListReadTest, DamagedBlocksAndRowsAreDataErrors) {
  BytesListCore list = create_list(bytes_cfg(2048));
  BytesListBlock stored;
  stored.data = random_bytes(100);
  stored.rows = {0, 1};
  // The segment ends at 90 + 20 = 110, past the 100 bytes of data.
  stored.free_segs = {{90, 20}};
  const std::vector<uint64_t> chain{0};
  // The block lists row 1 as its own, but that row's index entry names block 7.
  const BlockRowInfo rows[] = {{0, 0, 20}, {7, 20, 30}};
  auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      if (auto s = co_await ed->data.reserve(ctx); !s) co_return std::unexpected(s.error());
      if (auto s = co_await store_block(ctx, *ed, stored, chain); !s) co_return s;
      for (const auto& row : rows) {
        IndexRowValue v = encode_row_info(row);
        if (auto p = co_await ed->index.push(ctx, v.value, v.tag); !p) co_return std::unexpected(p.error());
      }
      BytesListBlock b;
      auto seg = co_await load_block(b, ed->data, ctx, 0, ed->totals);
      // The failed load is only inspected, not returned, so the same transaction can go on to the
      // iterator.
      EXPECT_EQ(seg.error().text(), "BytesList blk free_seg info error");
      if (auto s = co_await ed->index.save(ctx); !s) co_return s;
      if (auto s = co_await ed->data.save(ctx); !s) co_return s;
    }
    auto it = co_await BytesListIter::create(list, ctx);
    if (!it) co_return std::unexpected(it.error());
    auto first = co_await it->next(ctx);
    // Row 0 is still delivered: the bad free segment does not stop the iterator, and the mismatch
    // shows only when row 1 is reached.
    EXPECT_EQ(first.value()->first, 0u);
    auto second = co_await it->next(ctx);
    EXPECT_EQ(second.error().kind(), DBErrorKind::DBDataErr);
    EXPECT_EQ(second.error().text(), "BytesList blk idxs row info not match");
    co_return DBResult<void>{};
  });
  ASSERT_TRUE(r) << r.error().message();
}

}  // namespace
}  // namespace kdb
