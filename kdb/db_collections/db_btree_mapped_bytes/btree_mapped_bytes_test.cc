#include "kdb/db_collections/db_btree_mapped_bytes/btree_mapped_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kdb/db_collections/db_btree_mapped_bytes/thumbnail_id.h"
#include "kdb/db_collections/db_bytes_list/testing/bytes_list_test.h"
#include "kdb/db_collections/db_loose_list/context_boxes.h"

namespace kdb {
namespace {

using testing::bytes_cfg;
using testing::run;
using Thumbs = BTreeMappedBytes<ThumbnailId>;
using Bytes = std::vector<uint8_t>;

ThumbnailId thumb(uint64_t time, uint64_t rand, uint16_t kind = 0) { return ThumbnailId{IdV1{time, rand}, kind}; }

// Bytes of a given length that differ with `seed`, so that a row read from the wrong place shows.
Bytes payload(size_t len, uint8_t seed) {
  Bytes out(len);
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

class BTreeMappedBytesTest : public testing::BytesListTest {
 protected:
  // The thumbnail cache's settings: 4096-byte nodes, a snappy-framed list of 4096-byte blocks.
  static constexpr uint32_t kChunk = 4096;
  static BytesListCfg cfg() { return bytes_cfg(kChunk, klib::CompressMethod::SnappyFrame, 0.2f); }

  // Makes the collection in two new boxes, committed.
  void create() {
    auto made = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<Thumbs>> {
      auto map_box = co_await kdb::new_box(ctx);
      if (!map_box) co_return std::unexpected(map_box.error());
      auto rows_box = co_await kdb::new_box(ctx);
      if (!rows_box) co_return std::unexpected(rows_box.error());
      map_id = (*map_box->inner()->try_lock())->id;
      rows_id = (*rows_box->inner()->try_lock())->id;
      co_return co_await Thumbs::open_or_create(ctx, *map_box, true, *rows_box, true, kChunk, cfg());
    });
    ASSERT_TRUE(made) << made.error().message();
  }

  // Opens the collection from its boxes.
  klib::Future<DBResult<Thumbs>> open_in(DBContextWriteLocked& ctx) {
    auto map_box = co_await box_by_id(ctx, map_id);
    if (!map_box) co_return std::unexpected(map_box.error());
    auto rows_box = co_await box_by_id(ctx, rows_id);
    if (!rows_box) co_return std::unexpected(rows_box.error());
    co_return co_await Thumbs::open_or_create(ctx, *map_box, false, *rows_box, false, kChunk, cfg());
  }

  // Runs `f(coll, editor, ctx)` with a fresh joint editor and commits the editor and the transaction when
  // it succeeded.
  template <class F>
  DBResult<void> edit(F f) {
    return transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto coll = co_await open_in(ctx);
      if (!coll) co_return std::unexpected(coll.error());
      auto ed = co_await coll->editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      if (auto r = co_await f(*ed, ctx); !r) co_return r;
      co_return co_await Thumbs::commit(std::move(*ed), ctx);
    });
  }

  // What every id of `ids` reads as, none for an id not in the map.
  std::map<uint64_t, std::optional<Bytes>> read_all(const std::vector<ThumbnailId>& ids) {
    std::map<uint64_t, std::optional<Bytes>> out;
    auto r = edit([&](BTreeMappedBytesEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      for (size_t i = 0; i < ids.size(); ++i) {
        auto got = co_await Thumbs::get(ed, ids[i], ctx);
        if (!got) co_return std::unexpected(got.error());
        out[i] = *got ? std::optional<Bytes>(Bytes((*got)->begin(), (*got)->end())) : std::nullopt;
      }
      co_return DBResult<void>{};
    });
    EXPECT_TRUE(r) << r.error().message();
    return out;
  }

  uint64_t map_len() {
    auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<uint64_t>> {
      auto coll = co_await open_in(ctx);
      if (!coll) co_return std::unexpected(coll.error());
      BTreeMapEditor ed = co_await coll->map.editor();
      co_return ed.info().len;
    });
    EXPECT_TRUE(r) << r.error().message();
    return *r;
  }

  void reload() {
    ASSERT_TRUE(run(db->flush()));
    db.reset();
    auto loaded = run(DB::load(testing::quiet_options(), dir.file("test.db")));
    ASSERT_TRUE(loaded) << loaded.error().message();
    db = std::move(*loaded);
  }

  uint32_t map_id = 0;
  uint32_t rows_id = 0;
};

TEST_F(BTreeMappedBytesTest, PutGetAndRemoveSurviveCommitAndReload) {
  create();
  const std::vector<ThumbnailId> ids = {thumb(1, 1), thumb(1, 2), thumb(9, 9), thumb(0, 0, 1)};
  auto r = edit([&](BTreeMappedBytesEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    // An inline row, two block rows and an empty one.
    const Bytes values[] = {payload(5, 1), payload(700, 2), payload(3000, 3), Bytes{}};
    for (size_t i = 0; i < ids.size(); ++i) {
      if (auto p = co_await Thumbs::put(ed, ids[i], values[i], ctx); !p) co_return p;
    }
    // Read back inside the same editor, before anything is written.
    auto got = co_await Thumbs::get(ed, ids[2], ctx);
    if (!got) co_return std::unexpected(got.error());
    EXPECT_EQ(Bytes((*got)->begin(), (*got)->end()), payload(3000, 3));
    co_return DBResult<void>{};
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(map_len(), 4u);

  // Storing under a known id replaces its bytes, longer and shorter, and adds no entry.
  r = edit([&](BTreeMappedBytesEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    if (auto p = co_await Thumbs::put(ed, ids[0], payload(900, 4), ctx); !p) co_return p;
    if (auto p = co_await Thumbs::put(ed, ids[2], payload(20, 5), ctx); !p) co_return p;
    // An id that is not there: nothing to remove.
    co_return co_await Thumbs::remove(ed, thumb(5, 5), ctx);
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(map_len(), 4u);

  reload();
  auto all = read_all(ids);
  EXPECT_EQ(all[0], payload(900, 4));
  EXPECT_EQ(all[1], payload(700, 2));
  EXPECT_EQ(all[2], payload(20, 5));
  EXPECT_EQ(all[3], Bytes{});
  EXPECT_EQ(read_all({thumb(5, 5), thumb(1, 1, 1)})[0], std::nullopt);

  r = edit([&](BTreeMappedBytesEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    if (auto p = co_await Thumbs::remove(ed, ids[1], ctx); !p) co_return p;
    auto got = co_await Thumbs::get(ed, ids[1], ctx);
    if (!got) co_return std::unexpected(got.error());
    EXPECT_FALSE(*got);
    // Another id may take the freed row; the ids keep their own bytes.
    co_return co_await Thumbs::put(ed, thumb(7, 7), payload(650, 6), ctx);
  });
  ASSERT_TRUE(r) << r.error().message();
  reload();
  all = read_all({ids[0], ids[1], ids[2], thumb(7, 7)});
  EXPECT_EQ(all[0], payload(900, 4));
  EXPECT_EQ(all[1], std::nullopt);
  EXPECT_EQ(all[2], payload(20, 5));
  EXPECT_EQ(all[3], payload(650, 6));
  EXPECT_EQ(map_len(), 4u);
}

// Enough ids to spread the map over several nodes: the 18-byte keys are written, read back and ordered by
// kind first, then by scene id.
TEST_F(BTreeMappedBytesTest, ManyIdsOverSeveralNodes) {
  create();
  std::vector<ThumbnailId> ids;
  for (uint64_t i = 0; i < 600; ++i) ids.push_back(thumb(i % 3 == 0 ? ~i : i * 0x9E3779B97F4A7C15u, i, uint16_t(i % 2)));
  auto r = edit([&](BTreeMappedBytesEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    for (size_t i = 0; i < ids.size(); ++i) {
      if (auto p = co_await Thumbs::put(ed, ids[i], payload(10 + i % 40, uint8_t(i)), ctx); !p) co_return p;
    }
    co_return DBResult<void>{};
  });
  ASSERT_TRUE(r) << r.error().message();
  r = edit([&](BTreeMappedBytesEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    for (size_t i = 0; i < ids.size(); i += 2) {
      if (auto p = co_await Thumbs::remove(ed, ids[i], ctx); !p) co_return p;
    }
    co_return DBResult<void>{};
  });
  ASSERT_TRUE(r) << r.error().message();
  reload();
  EXPECT_EQ(map_len(), 300u);
  auto all = read_all(ids);
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i], i % 2 == 0 ? std::nullopt : std::optional<Bytes>(payload(10 + i % 40, uint8_t(i))));
  }

  // The map's own order: kind first, so (kind 1, 0, 0) comes after (kind 0, 9, 9).
  auto order = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<std::vector<ThumbnailId>>> {
    auto coll = co_await open_in(ctx);
    if (!coll) co_return std::unexpected(coll.error());
    BTreeMapEditor ed = co_await coll->map.editor();
    EXPECT_EQ(ed.node_budget(), 80u);
    EXPECT_GE(ed.info().height, 2u);  // the ids fill more than one node
    std::vector<ThumbnailId> seen;
    auto more = co_await ed.seek_first(ctx);
    while (more && *more) {
      seen.push_back(BTreeKeyTraits<ThumbnailId>::from_parts(ed.path().back().entries[ed.path().back().position].key));
      more = co_await ed.next(ctx);
    }
    if (!more) co_return std::unexpected(more.error());
    co_return seen;
  });
  ASSERT_TRUE(order) << order.error().message();
  ASSERT_EQ(order->size(), 300u);
  // Within a kind, scene ids order as their 16 stored bytes do.
  auto stored = [](const ThumbnailId& id) {
    std::array<uint8_t, 16> bytes;
    id.scene_id.to_bytes(bytes);
    return bytes;
  };
  for (size_t i = 1; i < order->size(); ++i) {
    const ThumbnailId& a = (*order)[i - 1];
    const ThumbnailId& b = (*order)[i];
    EXPECT_TRUE(a.kind < b.kind || (a.kind == b.kind && stored(a) < stored(b))) << i;
  }
  EXPECT_EQ(order->back().kind, 1);
}

// An id whose row has gone: reading and removing it report the broken pairing; storing under it makes a
// new row, so the bytes are not lost.
TEST_F(BTreeMappedBytesTest, AnIdWhoseRowIsGoneIsBytesMissed) {
  create();
  const ThumbnailId id = thumb(3, 4);
  auto r = edit([&](BTreeMappedBytesEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    if (auto p = co_await Thumbs::put(ed, id, payload(100, 1), ctx); !p) co_return p;
    auto row = co_await ed.map->get(ctx, BTreeKeyTraits<ThumbnailId>::to_parts(id));
    if (!row) co_return std::unexpected(row.error());
    auto removed = co_await ed.rows.remove(ctx, row->value());
    if (!removed) co_return std::unexpected(removed.error());
    EXPECT_TRUE(*removed);
    co_return DBResult<void>{};
  });
  ASSERT_TRUE(r) << r.error().message();

  for (bool via_get : {true, false}) {
    SCOPED_TRACE(via_get ? "get" : "remove");
    auto failed = edit([&](BTreeMappedBytesEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      if (!via_get) co_return co_await Thumbs::remove(ed, id, ctx);
      auto got = co_await Thumbs::get(ed, id, ctx);
      if (!got) co_return std::unexpected(got.error());
      co_return DBResult<void>{};
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), DBErrorKind::LogicErr);
    EXPECT_EQ(failed.error().text(), "bytes missed");
  }

  r = edit([&](BTreeMappedBytesEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    co_return co_await Thumbs::put(ed, id, payload(200, 2), ctx);
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(read_all({id})[0], payload(200, 2));
  EXPECT_EQ(map_len(), 1u);
}

TEST_F(BTreeMappedBytesTest, OpenOrCreateRefusesASmallChunkAndAMapOfOtherWidths) {
  auto small = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<Thumbs>> {
    auto a = co_await kdb::new_box(ctx);
    auto b = co_await kdb::new_box(ctx);
    if (!a || !b) co_return std::unexpected(DBError(DBErrorKind::Err));
    co_return co_await Thumbs::open_or_create(ctx, *a, true, *b, true, 255, cfg());
  });
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().kind(), DBErrorKind::InvalidParam);
  EXPECT_EQ(small.error().text(), "BTree map chunk size to small");

  auto other = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<Thumbs>> {
    auto a = co_await kdb::new_box(ctx);
    auto b = co_await kdb::new_box(ctx);
    if (!a || !b) co_return std::unexpected(DBError(DBErrorKind::Err));
    if (auto m = co_await DBConstSizeBTreeMap<uint64_t, uint64_t>::create(ctx, *a, kChunk, true); !m) {
      co_return std::unexpected(m.error());
    }
    co_return co_await Thumbs::open_or_create(ctx, *a, false, *b, true, kChunk, cfg());
  });
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), DBErrorKind::InvalidParam);
  EXPECT_EQ(other.error().text(), "bytes int btree map key/value length not match");
}

}  // namespace
}  // namespace kdb
