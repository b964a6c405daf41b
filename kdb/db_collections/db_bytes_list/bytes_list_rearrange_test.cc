#include "kdb/db_collections/db_bytes_list/bytes_list_rearrange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "kdb/db_collections/db_bytes_list/testing/bytes_list_test.h"

namespace kdb {
namespace {

using testing::bytes_cfg;
using testing::run;

TEST(RearrangeDecisionTest, ThresholdAndCapacityFollowTheRunningRatio) {
  struct Case {
    uint32_t bs;
    float fill;
    BytesListTotals t;
    uint64_t threshold;
    uint64_t capacity;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {4096, 0.1f, {2048, 2048, 0}, 1228, 4096},   // the fill ratio is raised to 0.3
      {4096, 0.5f, {2048, 2048, 0}, 2048, 4096},   // a larger fill ratio is used as it is
      {4096, nan, {2048, 2048, 0}, 1228, 4096},    // NaN counts as 0.3
      {4096, -1.0f, {2048, 2048, 0}, 1228, 4096},  // so does a negative ratio
      {4096, 0.1f, {1000, 2000, 0}, 2456, 8192},   // compressed to half: twice the uncompressed bytes
      {2048, 0.1f, {0, 2048, 0}, 0, 0},            // no divisor: nothing is worth emptying
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rearrange_pick_threshold(c.bs, c.fill, c.t), c.threshold) << c.bs << " " << c.fill << " " << c.t.c;
    EXPECT_EQ(rearrange_block_capacity(c.bs, c.t), c.capacity) << c.bs << " " << c.t.c;
  }
}

TEST(RearrangeDecisionTest, PicksTheGreatestWhenTheOthersHoldItsRows) {
  // Threshold 1228 and capacity 4096: a block size of 4096, fill ratio 0.1, no compression learnt.
  struct Case {
    std::vector<ListedBlock> greatest_first;
    std::optional<ListedBlock> pick;
  };
  const Case cases[] = {
      {{{7, 3000}, {2, 1500}}, ListedBlock{7, 3000}},             // 4,500 >= 4,096
      {{{7, 3000}, {2, 1000}}, std::nullopt},                     // 1,000 is below the threshold: 3,000
      {{{7, 3000}}, std::nullopt},                                // one block has nowhere to go
      {{}, std::nullopt},                                         //
      {{{7, 1200}, {2, 1200}, {3, 1200}, {4, 1200}}, std::nullopt},  // the greatest is below the threshold
      {{{7, 1228}, {2, 1228}, {3, 1228}, {4, 1228}}, ListedBlock{7, 1228}},  // 4,912: at the threshold counts
      {{{7, 2000}, {2, 1300}, {3, 795}}, std::nullopt},           // 3,300: the third adds nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_pick(c.greatest_first, 1228, 4096), c.pick) << c.greatest_first.size();
  }
}

TEST(RearrangeDecisionTest, JobRunsWhileFreeSlotsExceedTheRatio) {
  struct Case {
    uint64_t slots;
    uint64_t free;
    double ratio;
    bool due;
  };
  const Case cases[] = {
      {0, 0, 0.5, false},   {100, 0, 0.5, false},  {100, 50, 0.5, false},
      {100, 51, 0.5, true}, {100, 76, 0.75, true}, {100, 75, 0.75, false},
      {10, 12, 0.5, true},  // a damaged free count never underflows
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rearrange_run_due(c.slots, c.free, c.ratio), c.due) << c.slots << " " << c.free << " " << c.ratio;
  }
}

TEST(RearrangeDecisionTest, TailSyncBatchIsAboutFourMiB) {
  EXPECT_EQ(tail_sync_batch(4096), 1024u);
  EXPECT_EQ(tail_sync_batch(2048), 2048u);
  EXPECT_EQ(tail_sync_batch(3000), 1399u);  // rounded up
  EXPECT_EQ(tail_sync_batch(8u << 20), 1u);
}

class RearrangePickTest : public testing::BytesListTest {
 protected:
  // Lists (room, block) entries in the list's free-space map, committed.
  void list_blocks(const BytesListCore& list, const std::vector<ListedBlock>& blocks) {
    auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      for (const ListedBlock& b : blocks) {
        if (auto e = co_await ListFreeInfoMap::apply_edits(ed->fmap, ctx, b.block_id, 0, b.listed_room); !e) co_return e;
      }
      co_return co_await ed->fmap.flush(ctx);
    });
    ASSERT_TRUE(r) << r.error().message();
  }

  template <class F>
  auto with_editor(const BytesListCore& list, F f) {
    using T = klib::PollOutput<std::invoke_result_t<F&, BytesListCoreEditor&, DBContextWriteLocked&>>;
    return transact([&](DBContextWriteLocked& ctx) -> klib::Future<T> {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      co_return co_await f(*ed, ctx);
    });
  }
};

TEST_F(RearrangePickTest, WalksTheGreatestEntriesAcrossLeavesAndEqualRooms) {
  BytesListCore list = create_list(bytes_cfg(4096));
  // Enough entries for several leaves, with many equal rooms so that the walk steps through block ids.
  std::mt19937_64 rng(7);
  std::set<std::pair<uint64_t, uint64_t>> model;
  std::vector<ListedBlock> blocks;
  for (uint64_t b = 0; b < 3000; ++b) {
    uint64_t room = 1 + rng() % 40;
    blocks.push_back({b, room});
    model.insert({room, b});
  }
  list_blocks(list, blocks);
  for (size_t n : {size_t{1}, size_t{8}, size_t{700}, size_t{3000}, size_t{3001}}) {
    auto got = with_editor(list, [n](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) {
      return greatest_listed(ed.fmap, ctx, n);
    });
    ASSERT_TRUE(got) << got.error().message();
    std::vector<ListedBlock> want;
    for (auto it = model.rbegin(); it != model.rend() && want.size() < n; ++it) want.push_back({it->second, it->first});
    EXPECT_EQ(*got, want) << n;
  }
}

TEST_F(RearrangePickTest, PickTakesTheMapsGreatestEntry) {
  struct Case {
    std::vector<ListedBlock> listed;
    std::optional<ListedBlock> pick;
  };
  const Case cases[] = {
      {{{4, 3000}, {9, 1500}}, ListedBlock{4, 3000}},
      {{{4, 3000}, {9, 1000}}, std::nullopt},
      {{{4, 3000}}, std::nullopt},
      {{}, std::nullopt},
      {{{4, 2500}, {9, 2500}, {1, 100}}, ListedBlock{9, 2500}},  // equal rooms: the greater id
  };
  for (const Case& c : cases) {
    BytesListCore list = create_list(bytes_cfg(4096));  // threshold 1228, capacity 4096 for a new editor
    list_blocks(list, c.listed);
    auto got = with_editor(list, [](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) {
      return rearrange_pick(ed, ctx);
    });
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.pick) << c.listed.size();
  }
}

}  // namespace
}  // namespace kdb
