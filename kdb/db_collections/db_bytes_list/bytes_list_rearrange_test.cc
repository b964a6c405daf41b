#include "kdb/db_collections/db_bytes_list/bytes_list_rearrange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "kdb/db_collections/db_bytes_list/bytes_list_apply.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_read.h"
#include "kdb/db_collections/db_bytes_list/testing/bytes_list_checker.h"
#include "kdb/db_collections/db_bytes_list/testing/bytes_list_test.h"
#include "kdb/db_core.h"
#include "klib/testing/manual_waker.h"
#include "klib/utils/notifier/cycle_notifier.h"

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
      {{{7, 3000}, {2, 1500}}, ListedBlock{7, 3000}},                        // 4,500 >= 4,096
      {{{7, 3000}, {2, 1000}}, std::nullopt},                                // 1,000 is below the threshold: 3,000
      {{{7, 3000}}, std::nullopt},                                           // one block has nowhere to go
      {{}, std::nullopt},                                                    //
      {{{7, 1200}, {2, 1200}, {3, 1200}, {4, 1200}}, std::nullopt},          // the greatest is below the threshold
      {{{7, 1228}, {2, 1228}, {3, 1228}, {4, 1228}}, ListedBlock{7, 1228}},  // 4,912: at the threshold counts
      {{{7, 2000}, {2, 1300}, {3, 795}}, std::nullopt},                      // 3,300: the third adds nothing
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
      {0, 0, 0.5, false},    {100, 0, 0.5, false},   {100, 50, 0.5, false}, {100, 51, 0.5, true},
      {100, 76, 0.75, true}, {100, 75, 0.75, false}, {10, 12, 0.5, true},  // a damaged free count never underflows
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
        if (auto e = co_await ListFreeInfoMap::apply_edits(ed->fmap, ctx, b.block_id, 0, b.listed_room); !e)
          co_return e;
      }
      co_return co_await ed->fmap.flush(ctx);
    });
    ASSERT_TRUE(r) << r.error().message();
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
    auto got = edit(
        list, [n](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) { return greatest_listed(ed.fmap, ctx, n); });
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
    auto got = edit(list, [](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) { return rearrange_pick(ed, ctx); });
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.pick) << c.listed.size();
  }
}

// A list of 1,000-byte rows kept without compression, so that every block holds a known handful of rows.
class RearrangeTest : public testing::BytesListTest {
 protected:
  static constexpr size_t kRowLen = 1000;

  static std::vector<uint8_t> row_bytes(uint64_t seed, size_t len = kRowLen) {
    std::vector<uint8_t> v(len);
    std::mt19937_64 rng(seed);
    for (auto& b : v) b = uint8_t(rng());
    return v;
  }

  // Pushes `n` rows (the k-th made from seed first + k) and applies; returns their row indexes.
  std::vector<uint64_t> push_rows(const BytesListCore& list, uint64_t n, uint64_t first = 0) {
    auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<std::vector<uint64_t>>> {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      std::vector<uint64_t> out;
      for (uint64_t k = 0; k < n; ++k) {
        auto pushed = co_await ed->push(ctx, row_bytes(first + k));
        if (!pushed) co_return std::unexpected(pushed.error());
        out.push_back(*pushed);
      }
      if (auto a = co_await apply(std::move(*ed), ctx); !a) co_return std::unexpected(a.error());
      co_return out;
    });
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(std::vector<uint64_t>{});
  }

  // Removes the rows and applies: apply's own move pass runs when a block row went.
  void remove_rows(const BytesListCore& list, const std::vector<uint64_t>& gone) {
    auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      for (uint64_t i : gone) {
        auto removed = co_await ed->remove(ctx, i);
        if (!removed) co_return std::unexpected(removed.error());
      }
      co_return co_await apply(std::move(*ed), ctx);
    });
    ASSERT_TRUE(r) << r.error().message();
  }

  // 120 rows of which every fourth is left: the blocks keep one row each and are listed with their room.
  BytesListCore sparse_list() {
    BytesListCore list = create_list(bytes_cfg(4096));
    push_rows(list, 120);
    std::vector<uint64_t> gone;
    for (uint64_t i = 0; i < 120; ++i) {
      if (i % 4 != 0) gone.push_back(i);
    }
    remove_rows(list, gone);
    return list;
  }

  // What is wrong with the list's stored form; empty when nothing is.
  std::string stored_form(const BytesListCore& list) {
    auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<std::string>> {
      co_return co_await testing::check_bytes_list(list, ctx);
    });
    return r ? *r : r.error().message();
  }

  // Every row of the list, read back through the row iterator.
  std::map<uint64_t, std::vector<uint8_t>> all_rows(const BytesListCore& list) {
    std::map<uint64_t, std::vector<uint8_t>> out;
    reading([&](DBContext& ctx) -> klib::Future<void> {
      auto it = co_await BytesListIter::create(list, ctx);
      EXPECT_TRUE(it) << it.error().message();
      for (;;) {
        auto row = co_await it->next(ctx);
        EXPECT_TRUE(row) << row.error().message();
        if (!row || !*row) break;
        out.emplace((*row)->first, std::vector<uint8_t>((*row)->second.begin(), (*row)->second.end()));
      }
    });
    return out;
  }

  // Where every block row lives, from the index rows.
  std::map<uint64_t, BlockRowInfo> row_places(const BytesListCore& list) {
    std::map<uint64_t, BlockRowInfo> out;
    reading([&](DBContext& ctx) -> klib::Future<void> {
      auto index = co_await list.inner->index.lock(ctx);
      EXPECT_TRUE(index);
      for (uint64_t r = 0; r < index->meta().slot_count; ++r) {
        auto info = co_await read_row_info(*index, ctx, r);
        EXPECT_TRUE(info);
        if (!info || !*info) continue;
        if (const auto* row = std::get_if<BlockRowInfo>(&**info)) out.emplace(r, *row);
      }
    });
    return out;
  }

  struct Slots {
    uint64_t count = 0;
    uint64_t free = 0;
    uint64_t used() const { return count - free; }
  };
  Slots slots(const BytesListCore& list) {
    return run([&]() -> klib::Future<Slots> {
      DBContext ctx(*db);
      co_await ctx.lock_into();
      auto data = co_await list.inner->data.lock(ctx);
      EXPECT_TRUE(data);
      co_return Slots{data->meta().slot_count, data->free_count()};
    }());
  }
};

// How far a move gets: emptied blocks each free one slot here (rows of 1,000 bytes in 4,096-byte blocks).
TEST_F(RearrangeTest, MoveEmptiesSparseBlocksWithinItsLimits) {
  struct Case {
    const char* name;
    RearrangeLimits lim;
    bool one_pass;
  };
  const Case cases[] = {
      {"no limits", {}, false},
      {"one pass", {.passes = 1}, true},
      {"deadline passed before the start", {.deadline = klib::Clock::now() - std::chrono::seconds(1)}, true},
      {"synced passes", {.sync = true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BytesListCore list = sparse_list();
    const auto before = all_rows(list);
    const Slots s0 = slots(list);
    auto r =
        edit(list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) { return rearrange_move(ed, ctx, c.lim); });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(all_rows(list), before);
    EXPECT_EQ(stored_form(list), "");
    const Slots s1 = slots(list);
    if (c.one_pass) {
      EXPECT_EQ(s1.used() + 1, s0.used());
    } else {
      EXPECT_LT(s1.used() + 1, s0.used());
    }
  }
}

// The tail phase ends with every block below the used slot count, the rows where they were in their blocks.
// Blocks of one slot, and blocks that span several (1,000-byte rows in 512-byte slots): each slot of a
// moved block must land below the count, not in a slot the phase freed above it.
TEST_F(RearrangeTest, TailMovesBlocksDownKeepingRowPlaces) {
  for (uint32_t block_size : {4096u, 512u}) {
    SCOPED_TRACE(block_size);
    BytesListCore list = create_list(bytes_cfg(block_size));
    push_rows(list, 120);
    std::vector<uint64_t> gone;
    for (uint64_t i = 0; i < 60; ++i) gone.push_back(i);
    remove_rows(list, gone);
    const auto before = all_rows(list);
    const auto places_before = row_places(list);
    const Slots s0 = slots(list);
    ASSERT_GT(s0.free, 0u);

    auto r =
        edit(list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) { return rearrange_tail(ed, ctx, {}); });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(all_rows(list), before);
    EXPECT_EQ(stored_form(list), "");
    const Slots s1 = slots(list);
    EXPECT_EQ(s1.free, 0u);
    EXPECT_EQ(s1.count, s0.used());
    const auto places_after = row_places(list);
    ASSERT_EQ(places_after.size(), places_before.size());
    size_t moved = 0;
    for (const auto& [r, was] : places_before) {
      const BlockRowInfo& now = places_after.at(r);
      EXPECT_EQ(now.pos, was.pos) << r;
      EXPECT_EQ(now.len, was.len) << r;
      EXPECT_LT(now.block_id, s1.count) << r;
      moved += now.block_id != was.block_id;
    }
    EXPECT_GT(moved, 0u);
  }
}

// A damaged slot whose chain varint does not end within its last 10 bytes stops the tail phase with an
// error, not the process.
TEST_F(RearrangeTest, TailStopsAtASlotWithoutAChainEnd) {
  BytesListCore list = create_list(bytes_cfg(4096));
  push_rows(list, 120);
  std::vector<uint64_t> gone;
  for (uint64_t i = 0; i < 60; ++i) gone.push_back(i);
  remove_rows(list, gone);
  auto r = edit(list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    auto& data = ed.data.slots();
    const std::vector<uint8_t> endless(10, 0xFF);
    const uint64_t last = data.meta.slot_count - 1;
    if (auto w = co_await data.box.write_data(ctx, data.slot_pos(last) + ed.block_size() - endless.size(), endless);
        !w) {
      co_return w;
    }
    co_return co_await rearrange_tail(ed, ctx, {});
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DBErrorKind::CompactIntErr);
  EXPECT_EQ(r.error().message(), "Compact int err: reach illegal data when read varint");
}

TEST_F(RearrangeTest, TailWithoutFreeSlotsChangesNothing) {
  BytesListCore list = create_list(bytes_cfg(4096));
  push_rows(list, 40);
  const auto places = row_places(list);
  const Slots s0 = slots(list);
  ASSERT_EQ(s0.free, 0u);
  auto r = edit(list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) { return rearrange_tail(ed, ctx, {}); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(row_places(list), places);
  EXPECT_EQ(slots(list).count, s0.count);
}

TEST_F(RearrangeTest, ApplyMovesOnePassOnlyWhenAnEditAskedForIt) {
  struct Case {
    const char* name;
    bool replace;  // replacing a block row asks for rearrangement; pushing a short row does not
    uint64_t freed;
  };
  const Case cases[] = {{"push", false, 0}, {"set", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BytesListCore list = sparse_list();
    auto before = all_rows(list);
    const Slots s0 = slots(list);
    const bool replace = c.replace;
    const std::vector<uint8_t> short_row(3, 7);
    auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      if (replace) {
        auto set = co_await ed->set(ctx, 4, before.at(4));
        if (!set) co_return std::unexpected(set.error());
      } else {
        auto pushed = co_await ed->push(ctx, short_row);
        if (!pushed) co_return std::unexpected(pushed.error());
        before.emplace(*pushed, short_row);
      }
      co_return co_await apply(std::move(*ed), ctx);
    });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(all_rows(list), before);
    EXPECT_EQ(stored_form(list), "");
    EXPECT_EQ(slots(list).used() + c.freed, s0.used());
  }
}

TEST_F(RearrangeTest, ApplyQueuesOneJobPerListWhileItHasFreeSlots) {
  std::optional<DBBox> box;
  BytesListCore list = create_list(bytes_cfg(4096), &box);
  push_rows(list, 40);
  EXPECT_TRUE(db->core().take_maintain_jobs().empty());  // no free slot yet

  remove_rows(list, {0, 1, 2, 3, 4, 5, 6, 7});  // empties the first blocks
  ASSERT_GT(slots(list).free, 0u);
  remove_rows(list, {8});
  MaintainJobSet jobs = db->core().take_maintain_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  const MaintainJob& job = *jobs.begin();
  EXPECT_EQ(job.kind, kBytesListCompactJob);
  EXPECT_EQ(job.payload, std::static_pointer_cast<void>(box->inner()));
  EXPECT_EQ(job.fn, &new_rearrange_job);
}

// A sleep that lasts until the test opens the gate.
struct SleepGate {
  std::atomic<int> sleeps{0};
  std::atomic<bool> open{false};
  klib::CycleNotifier opened;

  void let_go() {
    open = true;
    opened.notify();
  }
};

klib::Future<void> gate_sleep(std::shared_ptr<SleepGate> gate) {
  auto listener = gate->opened.listen();
  ++gate->sleeps;
  while (!gate->open.load()) co_await klib::CycleNotifier::wait_next(*listener);
}

RearrangeSleep gated(std::shared_ptr<SleepGate> gate) {
  return [gate](std::chrono::nanoseconds) { return gate_sleep(gate); };
}

template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 5000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pred();
}

TEST_F(RearrangeTest, JobLetsWritersInWhileItPausesAndEnds) {
  std::optional<DBBox> box;
  BytesListCore list = create_list(bytes_cfg(4096), &box);
  push_rows(list, 120);
  std::vector<uint64_t> gone;
  for (uint64_t i = 0; i < 96; ++i) {
    if (i % 24 != 0) gone.push_back(i);  // most blocks go, a few keep one row
  }
  remove_rows(list, gone);
  auto before = all_rows(list);
  const Slots s0 = slots(list);
  ASSERT_TRUE(rearrange_run_due(s0.count, s0.free, db->config().options.free_space_ratio))
      << s0.count << " " << s0.free;

  auto gate = std::make_shared<SleepGate>();
  auto job = klib::AppRuntime::spawn(rearrange_job(db, box->inner(), gated(gate)));
  ASSERT_TRUE(eventually([&] { return gate->sleeps.load() == 1; }));

  // The job pauses between runs: a writer gets the storage lock at once and edits the list.
  DBContextWrite txn = run(db->context());
  klib::testing::Polled lock(txn.lock());
  if (!lock.poll()) {
    gate->let_go();
    (void)run(std::move(job));
    FAIL() << "the storage lock is held while the job pauses";
  }
  {
    DBContextWriteLocked locked = lock.take();
    auto pushed = run([&]() -> klib::Future<DBResult<uint64_t>> {
      auto ed = co_await list.editor(locked);
      if (!ed) co_return std::unexpected(ed.error());
      auto r = co_await ed->push(locked, row_bytes(1000));
      if (!r) co_return r;
      if (auto a = co_await apply(std::move(*ed), locked); !a) co_return std::unexpected(a.error());
      co_return r;
    }());
    ASSERT_TRUE(pushed) << pushed.error().message();
    before.emplace(*pushed, row_bytes(1000));
  }
  auto committed = run(DBContextWrite::commit(std::move(txn)));
  ASSERT_TRUE(committed) << committed.error().message();

  gate->let_go();
  auto ended = run(std::move(job));
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(all_rows(list), before);
  EXPECT_EQ(stored_form(list), "");
  const Slots s1 = slots(list);
  EXPECT_FALSE(rearrange_run_due(s1.count, s1.free, db->config().options.free_space_ratio));
  EXPECT_LT(s1.count, s0.count);
}

TEST_F(RearrangeTest, JobOfARemovedBoxDoesNothing) {
  std::optional<DBBox> box;
  BytesListCore list = create_list(bytes_cfg(4096), &box);
  uint32_t id = run(box_id(*box));
  auto removed = transact([&](DBContextWriteLocked& ctx) { return DBContextWrite::remove_box(ctx, id); });
  ASSERT_TRUE(removed) << removed.error().message();
  auto gate = std::make_shared<SleepGate>();
  auto ended = run(rearrange_job(db, box->inner(), gated(gate)));
  EXPECT_TRUE(ended) << ended.error().message();
  EXPECT_EQ(gate->sleeps.load(), 0);
}

// A trimmed data list must reach the file with its record: after a reload the list reads the same and
// takes new rows into its free slots.
TEST_F(RearrangeTest, RearrangedListSurvivesAReload) {
  std::optional<DBBox> box;
  std::optional<BytesListCore> list;
  list.emplace(create_list(bytes_cfg(4096), &box));
  push_rows(*list, 120);
  std::vector<uint64_t> gone;
  for (uint64_t i = 0; i < 100; ++i) {
    if (i % 10 != 0) gone.push_back(i);
  }
  remove_rows(*list, gone);
  auto r = transact([&](DBContextWriteLocked& ctx) { return rearrange(*list, ctx, std::chrono::seconds(10)); });
  ASSERT_TRUE(r) << r.error().message();
  auto want = all_rows(*list);
  const Slots s0 = slots(*list);
  ASSERT_EQ(s0.free, 0u);
  const uint32_t id = run(box_id(*box));
  box.reset();
  list.reset();
  reopen();

  auto again = open_list(id);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(all_rows(*again), want);
  EXPECT_EQ(slots(*again).count, s0.count);
  const auto added = push_rows(*again, 10, 500);
  ASSERT_EQ(added.size(), 10u);
  for (uint64_t k = 0; k < 10; ++k) want[added[k]] = row_bytes(500 + k);
  EXPECT_EQ(all_rows(*again), want);
  EXPECT_EQ(stored_form(*again), "");
}

}  // namespace
}  // namespace kdb
