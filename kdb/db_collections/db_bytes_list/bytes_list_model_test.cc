// Random edits of bytes lists against a map of rows, with the stored form checked after every commit.

#include <gtest/gtest.h>

#include <map>
#include <random>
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

// The map of rows is the model: batch applies each operation to the list and the map together, and
// check_committed compares the two after every step. All choices come from rng, which run_model
// seeds from the block size and method alone, so the test takes no randomness from outside.
class BytesListModelTest : public testing::BytesListTest {
 protected:
  // A row length: inline, short, middling, or longer than a block.
  size_t row_len() {
    // Of ten draws, two give 0 to 15 bytes, four 16 to 215, three 200 to 1499, and one 1500 or
    // more; with bs = 2048 the longest is 1500 + 4095 = 5595 bytes, which cannot fit in one slot.
    switch (rng() % 10) {
      case 0:
      case 1: return rng() % 16;
      case 2:
      case 3:
      case 4:
      case 5: return 16 + rng() % 200;
      case 6:
      case 7:
      case 8: return 200 + rng() % 1300;
      default: return 1500 + rng() % (bs * 2);
    }
  }

  // Bytes that compress to about half: runs of one byte between random ones.
  Bytes row_bytes(size_t n) {
    // In each group of four bytes the first two are random and the other two hold i / 64, which
    // stays the same for 64 positions.
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = i % 4 < 2 ? static_cast<uint8_t>(rng()) : uint8_t(i / 64);
    return out;
  }

  // Usually a row in use, but about one draw in eight takes any number from 0 to size + 2, so that
  // set, remove and get also meet rows that don't exist. The + 3 also keeps the modulus above zero
  // for an empty map.
  uint64_t some_row(const Rows& rows) {
    if (rows.empty() || rng() % 8 == 0) return rng() % (rows.size() + 3);
    auto it = rows.begin();
    std::advance(it, rng() % rows.size());
    return it->first;
  }

  // A batch of random operations on `rows`, checked as they go.
  klib::Future<DBResult<void>> batch(BytesListCoreEditor& ed, DBContextWriteLocked& ctx, Rows& rows) {
    // Each batch has 10 to 39 operations; out of 20 draws, 7 push, 5 set, 4 remove and 4 get.
    int ops = 10 + static_cast<int>(rng() % 30);
    for (int i = 0; i < ops; ++i) {
      switch (rng() % 20) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6: {
          Bytes v = row_bytes(row_len());
          auto r = co_await ed.push(ctx, v);
          if (!r) co_return std::unexpected(r.error());
          // The list picks the row number, so the model can only check that no live row already
          // has it; a number freed by remove may come back.
          EXPECT_FALSE(rows.contains(*r)) << "push gave row " << *r << " which is in use";
          rows[*r] = std::move(v);
          break;
        }
        case 7:
        case 8:
        case 9:
        case 10:
        case 11: {
          uint64_t r = some_row(rows);
          auto it = rows.find(r);
          // Grow or shrink what is there, or replace it with a length of any kind.
          size_t n = it != rows.end() && rng() % 2
                         ? it->second.size() + (rng() % 2 ? 1 + rng() % 300 : 0) -
                               (rng() % 2 ? std::min<size_t>(it->second.size(), rng() % 300) : 0)
                         : row_len();
          Bytes v = row_bytes(n);
          auto done = co_await ed.set(ctx, r, v);
          if (!done) co_return std::unexpected(done.error());
          // Setting a free row must report false and create nothing, so the map is left alone in
          // that case and a row written by mistake shows up in check_committed.
          EXPECT_EQ(*done, it != rows.end()) << "set of row " << r;
          if (it != rows.end()) it->second = std::move(v);
          break;
        }
        case 12:
        case 13:
        case 14:
        case 15: {
          uint64_t r = some_row(rows);
          auto done = co_await ed.remove(ctx, r);
          if (!done) co_return std::unexpected(done.error());
          // The erase inside the expectation is also what updates the model, so it must run even
          // if the check is rewritten.
          EXPECT_EQ(*done, rows.erase(r) == 1) << "remove of row " << r;
          break;
        }
        default: {
          uint64_t r = some_row(rows);
          auto got = co_await ed.get(ctx, r);
          if (!got) co_return std::unexpected(got.error());
          auto it = rows.find(r);
          EXPECT_EQ(got->has_value(), it != rows.end()) << "get of row " << r;
          if (*got && it != rows.end()) {
            EXPECT_TRUE(std::ranges::equal(**got, it->second)) << "row " << r;
          }
        }
      }
    }
    co_return DBResult<void>{};
  }

  // The committed list: its stored form, and every row through the iterator.
  void check_committed(const BytesListCore& list, const Rows& rows) {
    auto problem = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<std::string>> {
      co_return co_await testing::check_bytes_list(list, ctx);
    });
    // An empty string means the checker found no problem. A failed ASSERT leaves only this
    // function; run_model notices it at its next HasFailure test.
    ASSERT_EQ(problem.value(), "") << "step " << step;
    Rows got;
    auto r = reading([&](DBContext& ctx) -> klib::Future<DBResult<void>> {
      auto it = co_await BytesListIter::create(list, ctx);
      if (!it) co_return std::unexpected(it.error());
      for (;;) {
        auto item = co_await it->next(ctx);
        if (!item) co_return std::unexpected(item.error());
        if (!*item) co_return DBResult<void>{};
        // The iterator's view lasts only until the next call, hence the copy; emplace reports
        // false if a row is handed out twice.
        EXPECT_TRUE(got.emplace((*item)->first, Bytes((*item)->second.begin(), (*item)->second.end())).second);
      }
    });
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(got.size(), rows.size()) << "step " << step;
    EXPECT_TRUE(got == rows) << "step " << step;
  }

  void run_model(uint32_t block_size, klib::CompressMethod method) {
    bs = block_size;
    // Methods run from 0 to 5, below the factor 8, so each pair of block size and method gets its
    // own seed.
    rng.seed(block_size * 8 + static_cast<uint32_t>(method));
    std::optional<DBBox> box;
    std::optional<BytesListCore> list = create_list(bytes_cfg(bs, method), &box);
    // The id outlives the box handle because the list is later opened again by id.
    uint32_t id = testing::run(box_id(*box));
    box.reset();
    Rows rows;
    for (step = 0; step < 36; ++step) {
      // The batch changes a copy, which replaces rows only after a commit. After an aborted step
      // (5, 11, 17 and so on) the list must still equal the old rows.
      Rows next = rows;
      if (step % 6 == 5) {
        edit_and_abort(*list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) { return batch(ed, ctx, next); });
      } else {
        auto r = edit(*list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) { return batch(ed, ctx, next); });
        ASSERT_TRUE(r) << "step " << step << ": " << r.error().message();
        rows = std::move(next);
      }
      // Expectations in batch don't stop it, and once list and model disagree, further checks
      // would only repeat the first failure.
      if (::testing::Test::HasFailure()) return;
      check_committed(*list, rows);
      // Steps 11, 23 and 35 are also aborted ones, so each reopening follows directly on an abort.
      // The new handle comes from the id alone, with nothing carried over from the old one.
      if (step % 12 == 11) {
        list.reset();
        reopen();
        auto opened = open_list(id);
        ASSERT_TRUE(opened) << opened.error().message();
        list.emplace(std::move(*opened));
        check_committed(*list, rows);
      }
    }
  }

  std::mt19937_64 rng;
  uint32_t bs = 0;
  // A member rather than a loop variable so that check_committed can name the step in its
  // messages.
  int step = 0;
};

TEST_F(BytesListModelTest, EveryMethodWithBlocksOf2048) {
  for (uint8_t m = 0; m <= 5; ++m) {
    SCOPED_TRACE(int{m});
    run_model(2048, static_cast<klib::CompressMethod>(m));
    // An ASSERT inside run_model returns only from run_model, so the loop has to stop itself.
    if (HasFailure()) return;
  }
}

TEST_F(BytesListModelTest, EveryMethodWithBlocksOf4096) {
  for (uint8_t m = 0; m <= 5; ++m) {
    SCOPED_TRACE(int{m});
    run_model(4096, static_cast<klib::CompressMethod>(m));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kdb
