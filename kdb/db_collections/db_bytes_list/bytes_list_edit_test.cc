#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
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
    if (i % 8 == 0) x = x * 6364136223846793005 + 1442695040888963407;
    out[i] = static_cast<uint8_t>(i % 8 < 3 ? x >> (56 - 8 * (i % 8)) : 'a' + i % 5);
  }
  return out;
}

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
        auto it = want.find(i);
        EXPECT_EQ(copied(*got), it == want.end() ? std::nullopt : std::optional<Bytes>(it->second)) << "row " << i;
      }
      co_return DBResult<void>{};
    });
    ASSERT_TRUE(r) << r.error().message();
  }
};

TEST_F(BytesListEditTest, PushedRowsReadBackBeforeAndAfterCommitAndReopen) {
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
            auto first = co_await ed.get(ctx, 0);
            if (!first) co_return std::unexpected(first.error());
            EXPECT_EQ((*first)->size(), 0u);
          }
          co_return DBResult<void>{};
        });
        ASSERT_TRUE(r) << r.error().message();
        expect_rows(list, want, std::size(sizes) + 2);
      }
      reopen();
      auto list = open_list(id);
      ASSERT_TRUE(list) << list.error().message();
      expect_rows(*list, want, std::size(sizes) + 2);
    }
  }
}

}  // namespace
}  // namespace kdb
