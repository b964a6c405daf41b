/*
 * Drives a bytes list editor through pushes, reads, replacements, removals, flushes and commits,
 * and compares the outcome with the expected rows. The helpers make predictable row bytes and read
 * rows back through an editor, including numbers that must be free. One fixture starts from a
 * fixed layout of four block rows and an inline row, so tests can assert exact positions and free
 * segments. Such tests look into the editor's current block between operations, because flushing,
 * compacting and dropping a block cannot be seen from the row bytes alone. Other tests damage the
 * state on purpose and expect a particular error, or reopen the storage before they read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <vector>

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_read.h"
#include "kdb/db_collections/db_bytes_list/testing/bytes_list_checker.h"
#include "kdb/db_collections/db_bytes_list/testing/bytes_list_test.h"

namespace kdb {
namespace {

using testing::bytes_cfg;
using Bytes = std::vector<uint8_t>;
using Rows = std::map<uint64_t, Bytes>;

// Row bytes that compress somewhat: a repeated pattern with a varying part.
Bytes row_bytes(uint64_t seed, size_t n) {
  Bytes out(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15 + 1;
  for (size_t i = 0; i < n; ++i) {
    // Each group of 8 bytes takes one new value of x: its top three bytes come first, then five
    // letters chosen by i % 5. In the first group the letters are d, e, a, b, c. Equal seeds give
    // equal bytes, and a shorter row is a prefix of a longer one with the same seed.
    if (i % 8 == 0) x = x * 6364136223846793005 + 1442695040888963407;
    out[i] = static_cast<uint8_t>(i % 8 < 3 ? x >> (56 - 8 * (i % 8)) : 'a' + i % 5);
  }
  return out;
}

// Takes the bytes out of the editor's buffer, which a later call may overwrite. The owned vector
// can also be compared with ==, which std::span does not offer.
std::optional<Bytes> copied(std::optional<std::span<const uint8_t>> row) {
  if (!row) return std::nullopt;
  return Bytes(row->begin(), row->end());
}

class BytesListEditTest : public testing::BytesListTest {
 protected:
  // Every row of `want` read back through an editor, and no row beyond.
  void expect_rows(const BytesListCore& list, const Rows& want, uint64_t probe_end) {
    auto r = edit(list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      for (uint64_t i = 0; i < probe_end; ++i) {
        auto got = co_await ed.get(ctx, i);
        if (!got) co_return std::unexpected(got.error());
        // Numbers missing from want must read as nullopt, so a probe_end above the highest row
        // also checks that no extra rows exist.
        auto it = want.find(i);
        EXPECT_EQ(copied(*got), it == want.end() ? std::nullopt : std::optional<Bytes>(it->second)) << "row " << i;
      }
      co_return DBResult<void>{};
    });
    // ASSERT_TRUE leaves only this helper on failure; the calling test goes on.
    ASSERT_TRUE(r) << r.error().message();
  }
};

TEST_F(BytesListEditTest, PushedRowsReadBackBeforeAndAfterCommitAndReopen) {
  // The lengths run from an empty row to one of several blocks. 2047 and 2048 lie on either side
  // of the smaller block size, and 4097 is just above the larger one.
  const size_t sizes[] = {0, 5, 15, 16, 100, 700, 3000, 10000, 40, 2047, 2048, 4097};
  for (uint32_t bs : {2048u, 4096u}) {
    for (uint8_t m = 0; m <= 5; ++m) {
      SCOPED_TRACE(::testing::Message() << "block size " << bs << " method " << int{m});
      std::optional<DBBox> box;
      Rows want;
      uint32_t id = 0;
      {
        BytesListCore list = create_list(bytes_cfg(bs, static_cast<klib::CompressMethod>(m)), &box);
        id = testing::run(box_id(*box));
        // The box is given up, and the list ends with this scope, so that after reopen the list is
        // found by its id alone.
        box.reset();
        auto r = edit(list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
          for (size_t i = 0; i < std::size(sizes); ++i) {
            Bytes v = row_bytes(i, sizes[i]);
            auto row = co_await ed.push(ctx, v);
            if (!row) co_return std::unexpected(row.error());
            EXPECT_EQ(*row, i);
            want[*row] = v;
            // Read back at once, and the first row again, from whatever block is current.
            auto got = co_await ed.get(ctx, *row);
            if (!got) co_return std::unexpected(got.error());
            EXPECT_EQ(Bytes((*got)->begin(), (*got)->end()), v);
            // Row 0 is empty and kept in the index. Reading it flushes a dirty block and reuses
            // the buffer, so the next push of a block row starts with no block loaded and has to
            // find or create one.
            auto first = co_await ed.get(ctx, 0);
            if (!first) co_return std::unexpected(first.error());
            EXPECT_EQ((*first)->size(), 0u);
          }
          co_return DBResult<void>{};
        });
        ASSERT_TRUE(r) << r.error().message();
        // Probes 14 numbers for 12 rows, so rows 12 and 13 must be free.
        expect_rows(list, want, std::size(sizes) + 2);
      }
      reopen();
      auto list = open_list(id);
      ASSERT_TRUE(list) << list.error().message();
      expect_rows(*list, want, std::size(sizes) + 2);
    }
  }
}

// Runs `f(editor, ctx)` on the editor of a list whose rows are 100-byte rows 0..3 in one block (stored as
// they are), and an inline row 4.
class BytesListRowsTest : public BytesListEditTest {
 protected:
  // Without compression the four rows lie one after another, at positions 0, 100, 200 and 300, and
  // the data ends at 400. The tests below count on these numbers. The base fixture is set up first
  // because creating the list needs it.
  void SetUp() override {
    BytesListEditTest::SetUp();
    list.emplace(create_list(bytes_cfg(2048)));
    auto r = edit(*list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      for (uint64_t i = 0; i < 4; ++i) {
        if (auto p = co_await ed.push(ctx, row_bytes(i, 100)); !p) co_return std::unexpected(p.error());
      }
      if (auto p = co_await ed.push(ctx, Bytes(1, 'x')); !p) co_return std::unexpected(p.error());
      co_return DBResult<void>{};
    });
    ASSERT_TRUE(r) << r.error().message();
  }

  // Runs f on an editor and fails the test if f returns an error. A lambda coroutine reads its
  // captures from the lambda object, so f has to outlive the coroutine; it does, as the result is
  // taken before this function returns.
  template <class F>
  void with_editor(F&& f) {
    auto r = edit(*list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto job = f(ed, ctx);
      co_return co_await std::move(job);
    });
    ASSERT_TRUE(r) << r.error().message();
  }

  // Reads the index row directly instead of calling get, so looking up a position neither flushes
  // nor replaces the current block. A free or inline row is an error here.
  static klib::Future<DBResult<BlockRowInfo>> block_row(BytesListCoreEditor& ed, DBContextWriteLocked& ctx,
                                                        uint64_t r) {
    auto info = co_await read_row_info(ed.index, ctx, r);
    if (!info) co_return std::unexpected(info.error());
    if (!*info || !std::holds_alternative<BlockRowInfo>(**info)) {
      co_return std::unexpected(DBError(DBErrorKind::LogicErr, "not a block row"));
    }
    co_return std::get<BlockRowInfo>(**info);
  }

  // Runs the checker over the stored list and returns the problem it reports; the tests expect an
  // empty string.
  std::string stored_form() {
    auto problem = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<std::string>> {
      co_return co_await testing::check_bytes_list(*list, ctx);
    });
    return problem.value();
  }

  std::optional<BytesListCore> list;
};

// Row 1 starts at 100 with 100 bytes. Cut to 60 it keeps its position and leaves the segment (160,
// 40). Grown to 150 it fits neither that segment nor its own run, so it moves to the end of the
// data.
TEST_F(BytesListRowsTest, SetShrinksInPlaceAndGrowsWithinItsBlock) {
  with_editor([&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    auto before = co_await block_row(ed, ctx, 1);
    if (!before) co_return std::unexpected(before.error());
    EXPECT_TRUE((co_await ed.set(ctx, 1, row_bytes(9, 60))).value());
    auto shrunk = co_await block_row(ed, ctx, 1);
    EXPECT_EQ(shrunk->pos, before->pos);
    EXPECT_EQ(ed.current.free_segs, std::vector<FreeSeg>(1, FreeSeg(before->pos + 60, 40)));
    EXPECT_TRUE(ed.rearrange_requested);

    EXPECT_TRUE((co_await ed.set(ctx, 1, row_bytes(9, 150))).value());
    auto grown = co_await block_row(ed, ctx, 1);
    EXPECT_EQ(grown->block_id, before->block_id);
    EXPECT_EQ(grown->pos, 400u);  // no segment holds 150 bytes: appended
    // The list now holds (160, 40) and (100, 60). They touch but are kept as two entries, in the
    // order in which they were freed.
    EXPECT_EQ(ed.current.free_segs.size(), 2u);
    EXPECT_EQ(ed.current.free_segs.back(), FreeSeg(before->pos, 60));
    auto got = co_await ed.get(ctx, 1);
    EXPECT_EQ(copied(got.value()), row_bytes(9, 150));
    co_return DBResult<void>{};
  });
  EXPECT_EQ(stored_form(), "");
  expect_rows(
      *list,
      {{0, row_bytes(0, 100)}, {1, row_bytes(9, 150)}, {2, row_bytes(2, 100)}, {3, row_bytes(3, 100)}, {4, Bytes{'x'}}},
      6);
}

// Covers both changes of storage. Row 2 must leave the block's row set when its bytes move into
// the index, and row 4 must join that set when it grows to 16 bytes.
TEST_F(BytesListRowsTest, SetMovesRowsBetweenIndexAndBlock) {
  with_editor([&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    // A block row turning inline leaves its block; an inline row of 16 bytes goes into a block with room.
    EXPECT_TRUE((co_await ed.set(ctx, 2, Bytes(1, 's'))).value());
    EXPECT_FALSE(ed.current.rows.contains(2));
    EXPECT_TRUE((co_await ed.set(ctx, 4, row_bytes(4, 16))).value());
    auto moved = co_await block_row(ed, ctx, 4);
    EXPECT_TRUE(moved.has_value());
    EXPECT_TRUE(ed.current.rows.contains(4));
    co_return DBResult<void>{};
  });
  EXPECT_EQ(stored_form(), "");
  expect_rows(
      *list,
      {{0, row_bytes(0, 100)}, {1, row_bytes(1, 100)}, {2, Bytes{'s'}}, {3, row_bytes(3, 100)}, {4, row_bytes(4, 16)}},
      6);
}

// Both set and remove return false for a free row before they reach the rearrangement flag. Past
// that point they differ: remove raises the flag only for a row held in a block, so removing
// inline row 4 leaves it down while removing row 1 raises it.
TEST_F(BytesListRowsTest, MissingRowsAndInlineRowsLeaveTheRearrangementRequestAlone) {
  with_editor([&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    EXPECT_FALSE((co_await ed.set(ctx, 7, row_bytes(1, 40))).value());
    EXPECT_FALSE((co_await ed.remove(ctx, 7)).value());
    EXPECT_FALSE(ed.rearrange_requested);
    // The last index slot: the count goes down, nothing to reuse.
    EXPECT_TRUE((co_await ed.remove(ctx, 4)).value());
    EXPECT_EQ(ed.index.meta().slot_count, 4u);
    EXPECT_FALSE(ed.rearrange_requested);
    EXPECT_FALSE((co_await ed.get(ctx, 4)).value().has_value());
    // A slot in the middle is handed out again.
    EXPECT_TRUE((co_await ed.remove(ctx, 1)).value());
    EXPECT_TRUE(ed.rearrange_requested);
    // The push fills the hole left by row 1 instead of adding slot 4 at the end.
    EXPECT_EQ((co_await ed.push(ctx, Bytes())).value(), 1u);
    co_return DBResult<void>{};
  });
  EXPECT_EQ(stored_form(), "");
  expect_rows(*list, {{0, row_bytes(0, 100)}, {1, Bytes{}}, {2, row_bytes(2, 100)}, {3, row_bytes(3, 100)}}, 6);
}

// Row 3 shares the block with the changed row 0, so reading it leaves the block dirty. Row 4 is
// inline and needs the buffer, which forces the flush and unloads the block. Reading row 0 again
// then proves that the 90 new bytes were stored.
TEST_F(BytesListRowsTest, GetWritesTheDirtyBlockBackOnlyWhenItLeavesIt) {
  with_editor([&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    EXPECT_TRUE((co_await ed.set(ctx, 0, row_bytes(8, 90))).value());
    auto same_block = co_await ed.get(ctx, 3);
    EXPECT_EQ(copied(same_block.value()), row_bytes(3, 100));
    EXPECT_TRUE(ed.current.dirty);
    auto inline_row = co_await ed.get(ctx, 4);
    EXPECT_EQ(copied(inline_row.value()), Bytes(1, 'x'));
    EXPECT_FALSE(ed.current.dirty);
    EXPECT_FALSE(ed.current.loaded);
    auto back = co_await ed.get(ctx, 0);
    EXPECT_EQ(copied(back.value()), row_bytes(8, 90));
    EXPECT_TRUE(ed.current.loaded);
    co_return DBResult<void>{};
  });
  EXPECT_EQ(stored_form(), "");
}

// A block of two rows, 990 and 1039 bytes with a 10-byte free segment between them: one slot would leave a
// tail of 5 bytes, too few for the segment's information, so the flush compacts instead of taking a slot.
TEST_F(BytesListEditTest, AFewRowsAreCompactedRatherThanGivenASlot) {
  BytesListCore list = create_list(bytes_cfg(2048));
  auto r = edit(list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    auto first = co_await ed.push(ctx, row_bytes(0, 1000));
    if (!first) co_return std::unexpected(first.error());
    // The second row is placed by hand: the room estimate would send it to a block of its own.
    uint64_t pos = ed.current.alloc(row_bytes(1, 1039));
    IndexRowValue v = encode_row_info(BlockRowInfo{ed.current.slots[0], uint32_t(pos), 1039});
    auto second = co_await ed.index.push(ctx, v.value, v.tag);
    if (!second) co_return std::unexpected(second.error());
    ed.current.rows.insert(*second);
    if (auto s = co_await ed.set(ctx, *first, row_bytes(2, 990)); !s) co_return std::unexpected(s.error());
    ed.current.room = 1000;  // above the listing threshold, and the free bytes are few: no compaction by choice
    // If compaction were wanted already, the flush would compact at its start and the forced path
    // would not be reached.
    EXPECT_FALSE(compaction_wanted(ed.current, ed.totals, 2048));
    if (auto f = co_await ed.flush_blocks(ctx); !f) co_return f;
    EXPECT_EQ(ed.current.slots.len(), 1u);
    EXPECT_TRUE(ed.current.free_segs.empty());
    EXPECT_EQ(ed.current.data.size(), 990u + 1039u);
    co_return DBResult<void>{};
  });
  ASSERT_TRUE(r) << r.error().message();
  expect_rows(list, {{0, row_bytes(2, 990)}, {1, row_bytes(1, 1039)}}, 3);
}

// Rows 1 and 2 removed: two free segments for two rows, so the flush moves row 3 down to where row 1 was
// and rewrites its index row; row 0, before the first segment, stays.
TEST_F(BytesListRowsTest, FlushCompactsABlockWithAsManySegmentsAsRows) {
  with_editor([&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    EXPECT_TRUE((co_await ed.remove(ctx, 2)).value());
    EXPECT_TRUE((co_await ed.remove(ctx, 1)).value());
    EXPECT_EQ(ed.current.free_segs.size(), 2u);
    if (auto f = co_await ed.flush_blocks(ctx); !f) co_return f;
    EXPECT_TRUE(ed.current.free_segs.empty());
    EXPECT_EQ(ed.current.data.size(), 200u);
    EXPECT_EQ((co_await block_row(ed, ctx, 0))->pos, 0u);
    EXPECT_EQ((co_await block_row(ed, ctx, 3))->pos, 100u);
    co_return DBResult<void>{};
  });
  EXPECT_EQ(stored_form(), "");
  expect_rows(*list, {{0, row_bytes(0, 100)}, {3, row_bytes(3, 100)}, {4, Bytes{'x'}}}, 6);
}

// With its last row gone the block has nothing to write, so the flush gives its slots back and
// leaves no block loaded. Inline row 4 stays in the index and uses no data slot.
TEST_F(BytesListRowsTest, RemovingEveryRowOfABlockFreesItsSlots) {
  with_editor([&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    for (uint64_t r = 0; r < 4; ++r) EXPECT_TRUE((co_await ed.remove(ctx, r)).value());
    if (auto f = co_await ed.flush_blocks(ctx); !f) co_return f;
    EXPECT_FALSE(ed.current.loaded);
    EXPECT_EQ(ed.data.meta().slot_count, 0u);
    co_return DBResult<void>{};
  });
  EXPECT_EQ(stored_form(), "");
}

// Damage that the operations once passed over as success.
TEST_F(BytesListRowsTest, InconsistenciesAreErrorsNotSuccess) {
  struct Case {
    const char* name;
    std::function<klib::Future<DBResult<void>>(BytesListCoreEditor&, DBContextWriteLocked&)> damage_and_run;
    const char* text;
  };
  const Case cases[] = {
      {"a block slot found free while it is written",
       [](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
         // The get loads the block, so set can still change it in memory after its slot has been
         // cleared. The free slot is noticed only when the flush wants to write to it.
         if (auto g = co_await ed.get(ctx, 0); !g) co_return std::unexpected(g.error());
         if (auto c = co_await ed.data.slots().clear_slot(ctx, ed.current.slots[0]); !c)
           co_return std::unexpected(c.error());
         if (auto s = co_await ed.set(ctx, 0, row_bytes(5, 50)); !s) co_return std::unexpected(s.error());
         co_return co_await ed.flush_blocks(ctx);
       },
       "BytesList blk slot not in use"},
      {"a row its block does not hold",
       [](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
         // Row 1 is dropped from the loaded block's row set while its index row still points
         // there. The block is current already, so remove does not reload it, and the missing row
         // comes to light in remove_row.
         if (auto g = co_await ed.get(ctx, 0); !g) co_return std::unexpected(g.error());
         ed.current.rows.erase(1);
         auto r = co_await ed.remove(ctx, 1);
         if (!r) co_return std::unexpected(r.error());
         co_return DBResult<void>{};
       },
       "BytesList block idxs not complete"},
      {"a block value written for a free row",
       [](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
         // The fixture has rows 0 to 4 only, so index slot 9 is not in use and cannot take the
         // position of the new bytes.
         auto r = co_await ed.write_value(ctx, 9, row_bytes(5, 50));
         if (!r) co_return std::unexpected(r.error());
         co_return DBResult<void>{};
       },
       "BytesList index idx not complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The edit is aborted so that the damage is not kept: the cases share one list, and each needs
    // it intact at the start.
    edit_and_abort(*list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto r = co_await c.damage_and_run(ed, ctx);
      EXPECT_FALSE(r);
      if (!r) {
        EXPECT_EQ(r.error().kind(), DBErrorKind::DBDataErr);
        EXPECT_EQ(r.error().text(), c.text);
      }
      co_return DBResult<void>{};
    });
  }
}

// A stored ratio that is no positive number, or a huge one, must not stop the list from working.
TEST_F(BytesListEditTest, DamagedStoredRatiosStillEdit) {
  for (float ratio : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f}) {
    SCOPED_TRACE(ratio);
    BytesListCore list = create_list(bytes_cfg(2048, klib::CompressMethod::Deflate));
    auto damaged = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      ed->data.ext().ratio = ratio;
      // Saves the data part directly instead of committing, since commit would pass the planted
      // ratio through learnt_ratio and might replace it.
      co_return co_await ed->data.save(ctx);
    });
    ASSERT_TRUE(damaged) << damaged.error().message();
    Rows want;
    auto r = edit(list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      for (uint64_t i = 0; i < 12; ++i) {
        // The lengths wrap at 5000: row 7 has 4916 bytes and row 8 has 616. The added 16 sends
        // even row 0 to a block, so every push depends on room estimates made with the odd ratio.
        Bytes v = row_bytes(i, i * 700 % 5000 + 16);
        auto row = co_await ed.push(ctx, v);
        if (!row) co_return std::unexpected(row.error());
        want[*row] = v;
      }
      co_return DBResult<void>{};
    });
    ASSERT_TRUE(r) << r.error().message();
    expect_rows(list, want, 13);
  }
}

// Pushes 12000 bytes in all, several blocks of 2048, so blocks are compressed along the way and
// the totals hold real sizes when the ratio is learnt.
TEST_F(BytesListEditTest, CommitStoresTheLearntRatio) {
  BytesListCfg cfg = bytes_cfg(2048, klib::CompressMethod::Deflate);
  cfg.level = 6;
  BytesListCore list = create_list(cfg);
  auto r = edit(list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    for (uint64_t i = 0; i < 40; ++i) {
      if (auto p = co_await ed.push(ctx, row_bytes(i, 300)); !p) co_return std::unexpected(p.error());
    }
    co_return DBResult<void>{};
  });
  ASSERT_TRUE(r) << r.error().message();
  // A second editor reads the ratio, so the value checked is the stored one and not the first
  // editor's memory.
  auto ratio = edit(list, [&](BytesListCoreEditor& ed, DBContextWriteLocked&) -> klib::Future<DBResult<float>> {
    co_return ed.info().ratio;
  });
  ASSERT_TRUE(ratio);
  // The rows shrink to about half; a first commit moves the ratio by less than 0.5, so it is learnt.
  EXPECT_LT(*ratio, 0.9f);
  EXPECT_GT(*ratio, 0.5f);
}

// Works on a storage context without the edit helper, so the test opens the editor and commits by
// itself. This also uses the second set of template instantiations. The list is checked only after
// a reopen, through its id.
TEST_F(BytesListEditTest, ListsMadeAndEditedStraightInStorageSurviveAReload) {
  uint32_t id = direct([&](DBStorageContext& ctx) -> klib::Future<uint32_t> {
    auto box = co_await kdb::new_box(ctx);
    EXPECT_TRUE(box);
    auto list = co_await BytesListCore::open_or_create(ctx, *box, true, bytes_cfg(2048, klib::CompressMethod::Deflate));
    EXPECT_TRUE(list) << list.error().message();
    auto ed = co_await list->editor(ctx);
    EXPECT_TRUE(ed) << ed.error().message();
    // Lengths go from 0 to 2500 in steps of 500, so the list gets an inline row, rows that fit a
    // block and one longer than the block size.
    for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ((co_await ed->push(ctx, row_bytes(i, i * 500))).value(), i);
    EXPECT_TRUE(co_await ed->commit(ctx));
    co_return co_await box_id(*box);
  });
  reopen();
  auto list = open_list(id);
  ASSERT_TRUE(list) << list.error().message();
  Rows want;
  for (uint64_t i = 0; i < 6; ++i) want[i] = row_bytes(i, i * 500);
  expect_rows(*list, want, 7);
  auto cfg = edit(*list, [&](BytesListCoreEditor& ed, DBContextWriteLocked&) -> klib::Future<DBResult<BytesListCfg>> {
    co_return ed.info().config;
  });
  EXPECT_EQ(cfg->method, klib::CompressMethod::Deflate);
}

// The second call asks for 2048-byte blocks and Zstd, but the box already holds a list with
// 4096-byte blocks and no compression. The stored configuration must win, as the existing blocks
// were laid out by it.
TEST_F(BytesListEditTest, OpenOrCreateOpensWhatExistsWithItsOwnConfiguration) {
  std::optional<DBBox> box;
  { BytesListCore made = create_list(bytes_cfg(4096), &box); }
  auto list = transact([&](DBContextWriteLocked& ctx) {
    return BytesListCore::open_or_create(ctx, *box, false, bytes_cfg(2048, klib::CompressMethod::Zstd));
  });
  ASSERT_TRUE(list) << list.error().message();
  auto cfg = edit(*list, [&](BytesListCoreEditor& ed, DBContextWriteLocked&) -> klib::Future<DBResult<BytesListCfg>> {
    co_return ed.info().config;
  });
  EXPECT_EQ(cfg->block_size, 4096u);
  EXPECT_EQ(cfg->method, klib::CompressMethod::Stored);
}

}  // namespace
}  // namespace kdb
