#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_read.h"
#include "kdb/db_collections/db_bytes_list/testing/bytes_list_checker.h"
#include "kdb/db_collections/db_bytes_list/testing/bytes_list_test.h"

namespace kdb {
namespace {

using testing::bytes_cfg;
using Bytes = std::vector<uint8_t>;

Bytes noise(size_t n, uint64_t seed = 1) {
  Bytes out(n);
  uint64_t x = 0x9E3779B97F4A7C15 * seed;
  for (auto& b : out) {
    x = x * 6364136223846793005 + 1442695040888963407;
    b = static_cast<uint8_t>(x >> 56);
  }
  return out;
}

TEST(BytesListRatioTest, LearntOnlyFromModerateChanges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float stored;
    uint64_t c;
    uint64_t u;
    float want;
  };
  const Case cases[] = {
      {0.6f, 600, 1000, 0.6f},    // no change
      {0.5f, 600, 1000, 0.6f},    // d = 0.1, d x U = 100
      {0.05f, 600, 1000, 0.05f},  // d >= 0.5: a jump is not trusted
      {1.0f, 1001, 1000, 1.0f},   // d x U about 1: a drift too small
      {1.0f, 0, 0, 1.0f},         // no bytes seen
      {1.0f, 5, 0, 1.0f},         // an infinite quotient
      {nan, 600, 1000, nan},      // a damaged stored ratio compares with nothing
  };
  for (const Case& c : cases) {
    float got = BytesListCoreEditor::learnt_ratio(c.stored, c.c, c.u);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_FLOAT_EQ(got, c.want) << c.stored << " " << c.c << "/" << c.u;
    }
  }
}

TEST(BytesListCompactionTest, DecidedFromSegmentsRowsAndRoom) {
  // Totals with a ratio of 1/2 and a listing threshold of 200 per slot: T = 400 for one slot.
  const BytesListTotals totals{1000, 2000, 200};
  struct Case {
    const char* name;
    std::vector<FreeSeg> segs;
    size_t rows;
    int64_t room;
    bool want;
  };
  const Case cases[] = {
      {"no free segment", {}, 3, 0, false},
      {"as many segments as rows", {{0, 10}, {50, 10}}, 2, 5000, true},
      {"room above T, free bytes half a block stored", {{0, 2048}}, 3, 5000, true},
      {"room above T, few free bytes", {{0, 2046}}, 3, 5000, false},
      {"room not above T, free bytes all of it", {{0, 300}}, 3, 300, true},
      {"room not above T, free bytes less", {{0, 299}}, 3, 300, false},
  };
  for (const Case& c : cases) {
    BytesListBlock block;
    block.free_segs = c.segs;
    for (size_t r = 0; r < c.rows; ++r) block.rows.insert(r);
    block.slots.push(0);
    block.room = c.room;
    EXPECT_EQ(compaction_wanted(block, totals, 2048), c.want) << c.name;
  }
}

class BytesListFlushTest : public testing::BytesListTest {
 protected:
  // The block that holds row r, loaded through a new editor.
  BytesListBlock block_of(const BytesListCore& list, uint64_t r) {
    BytesListBlock block;
    auto done = edit(list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto info = co_await read_row_info(ed.index, ctx, r);
      if (!info) co_return std::unexpected(info.error());
      co_return co_await load_block(block, ed.data, ctx, std::get<BlockRowInfo>(info->value()).block_id, ed.totals);
    });
    EXPECT_TRUE(done) << done.error().message();
    return block;
  }

  std::string stored_form(const BytesListCore& list) {
    auto problem = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<std::string>> {
      co_return co_await testing::check_bytes_list(list, ctx);
    });
    return problem.value();
  }
};

TEST_F(BytesListFlushTest, ANewBlockGetsOneFreshSlotAndTheRowsRoom) {
  BytesListCore list = create_list(bytes_cfg(2048));
  struct Case {
    uint64_t len;
    int64_t room;
  };
  // A new list counts stored bytes one to one: need = len + 6, room = 2047 - 2 x need, raised by whole
  // capacities of 2047 while negative.
  const Case cases[] = {{100, 2047 - 212}, {5000, 2047 - 10012 + 4 * 2047}, {1020, 2047 - 2052 + 2047}};
  for (const Case& c : cases) {
    auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      if (auto b = co_await ed->block_with_room(ctx, c.len); !b) co_return b;
      EXPECT_TRUE(ed->current.loaded);
      EXPECT_FALSE(ed->current.dirty);
      EXPECT_EQ(ed->current.slots.len(), 1u);
      EXPECT_TRUE(ed->data.slots().fresh.contains(ed->current.slots[0]));
      EXPECT_EQ(ed->current.room, c.room) << c.len;
      co_return DBResult<void>{};
    });
    ASSERT_TRUE(r) << r.error().message();
  }
}

// One row per list, stored as it is: the flush takes the fewest slots whose bytes hold the row, the row
// section (2 bytes), the chain varints (one byte a slot here) and a tail area of at least one byte, but
// starts its count from (row + row section + free-segment count + 1 + block size) / block size.
TEST_F(BytesListFlushTest, SlotChainIsSizedFromItsEstimateToWhatFits) {
  constexpr uint64_t bs = 2048;
  for (uint64_t len : {2040u, 2043u, 2044u, 2045u, 2046u, 4089u, 4090u, 4091u, 4092u, 4093u, 9000u}) {
    SCOPED_TRACE(len);
    BytesListCore list = create_list(bytes_cfg(bs));
    auto r = edit(list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<uint64_t>> {
      co_return co_await ed.push(ctx, noise(len));
    });
    ASSERT_TRUE(r) << r.error().message();
    BytesListBlock block = block_of(list, *r);
    uint64_t fits = 1;
    while (fits * bs < len + 2 + fits + 1) ++fits;
    uint64_t n = std::max<uint64_t>(fits, (len + 2 + 1 + 1 + bs) / bs);
    ASSERT_EQ(block.slots.len(), n);
    EXPECT_EQ(block.tail_len, n * bs - (len + 2 + n));
    EXPECT_EQ(block.data, noise(len));
    EXPECT_EQ(stored_form(list), "");
  }
}

TEST_F(BytesListFlushTest, ChainVarintsEndEverySlot) {
  BytesListCore list = create_list(bytes_cfg(2048));
  auto rows = edit(
      list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<std::vector<uint64_t>>> {
        auto small = co_await ed.push(ctx, noise(100));
        if (!small) co_return std::unexpected(small.error());
        if (auto f = co_await ed.flush_blocks(ctx); !f) co_return std::unexpected(f.error());
        auto big = co_await ed.push(ctx, noise(5000, 2));
        if (!big) co_return std::unexpected(big.error());
        co_return std::vector<uint64_t>{*small, *big};
      });
  ASSERT_TRUE(rows) << rows.error().message();
  auto last_bytes = [&](uint64_t slot) {
    return transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<Bytes>> {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      Bytes out(2049);
      auto& slots = ed->data.slots();
      if (auto r = co_await slots.box.read_data(ctx, slots.slot_pos(slot), out); !r)
        co_return std::unexpected(r.error());
      co_return Bytes(out.end() - 3, out.end());
    });
  };
  BytesListBlock one = block_of(list, (*rows)[0]);
  ASSERT_EQ(one.slots.len(), 1u);
  EXPECT_EQ(last_bytes(one.slots[0]).value()[1], 0x01);
  EXPECT_EQ(last_bytes(one.slots[0]).value()[2], 0x80);
  BytesListBlock three = block_of(list, (*rows)[1]);
  ASSERT_EQ(three.slots.len(), 3u);
  // The first slot names the second with an odd value, the second the third, the last ends in 0.
  EXPECT_EQ(last_bytes(three.slots[0]).value()[1], 2 * three.slots[1] + 2 + 1);
  EXPECT_EQ(last_bytes(three.slots[1]).value()[1], 2 * three.slots[2] + 2);
  EXPECT_EQ(last_bytes(three.slots[2]).value()[1], 0x00);
}

}  // namespace
}  // namespace kdb
