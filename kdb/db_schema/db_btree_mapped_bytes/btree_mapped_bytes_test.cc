#include "kdb/db_schema/db_btree_mapped_bytes/btree_mapped_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kdb/db_collections/db_bytes_list/testing/bytes_list_test.h"
#include "kdb/db_core.h"
#include "kdb/db_schema/db_btree_mapped_bytes/thumbnail_id.h"
#include "klib/testing/manual_waker.h"

namespace kdb {
namespace {

using testing::bytes_cfg;
using testing::payload;
using testing::run;
using Thumbs = BTreeMappedBytes<ThumbnailId>;
using Bytes = std::vector<uint8_t>;

ThumbnailId thumb(uint64_t time, uint64_t rand, uint16_t kind = 0) { return ThumbnailId{klib::IdV1{time, rand}, kind}; }

class BTreeMappedBytesTest : public testing::BytesListTest {
 protected:
  // The thumbnail cache's settings: 4096-byte nodes, a snappy-framed list of 4096-byte blocks.
  static constexpr uint32_t kChunk = 4096;
  static BytesListCfg cfg() { return bytes_cfg(kChunk, klib::CompressMethod::SnappyFrame, 0.2f); }

  // The collection's schema item: child kItem of the root.
  static constexpr uint32_t kItem = 0;

  const DBSchema& schema() const { return db->core().schema()->schema; }

  // Makes the collection, committed.
  void create() {
    auto made = transact([&](DBContextWriteLocked& ctx) { return open_in(ctx); });
    ASSERT_TRUE(made) << made.error().message();
  }

  klib::Future<DBResult<Thumbs>> open_in(DBContextWriteLocked& ctx, uint32_t chunk = kChunk,
                                         BytesListCfg list_cfg = cfg()) {
    return Thumbs::open_or_create(ctx, schema().root(), kItem, chunk, list_cfg);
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
      auto ed = co_await coll->map.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      co_return ed->info().len;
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
  for (uint64_t i = 0; i < 600; ++i)
    ids.push_back(thumb(i % 3 == 0 ? ~i : i * 0x9E3779B97F4A7C15u, i, uint16_t(i % 2)));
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
    auto opened = co_await coll->map.editor(ctx);
    if (!opened) co_return std::unexpected(opened.error());
    BTreeMapEditor& ed = *opened;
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

// Bytes that do not compress, so that the list's blocks keep them as they are and they can be found in the
// file.
Bytes noise(size_t len, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(len);
  for (uint8_t& b : out) b = uint8_t(gen());
  return out;
}

// One byte of a stored row flipped in the file: the block that holds it no longer decodes. Reading the row
// says so; putting the id again stores the new bytes (in another block), also for an id whose block the
// list offers for a new row, and the file then reads them after a reload. Rows in other blocks read as
// before, and a row never reads other bytes.
TEST_F(BTreeMappedBytesTest, ARowWhoseBlockIsDamagedIsReplacedByAPut) {
  create();
  const std::vector<ThumbnailId> ids = {thumb(1, 1), thumb(2, 2), thumb(3, 3)};
  const std::vector<Bytes> rows = {noise(5000, 1), noise(2500, 2), noise(5000, 3)};
  auto r = edit([&](BTreeMappedBytesEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    for (size_t i = 0; i < ids.size(); ++i) {
      if (auto p = co_await Thumbs::put(ed, ids[i], rows[i], ctx); !p) co_return p;
    }
    co_return DBResult<void>{};
  });
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(run(db->flush()));
  db.reset();

  // Flip a byte in the middle of the second row where the file holds it.
  const auto path = dir.file("test.db");
  Bytes file;
  {
    std::ifstream in(path, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto mid = rows[1].begin() + 1200;
  const auto at = std::search(file.begin(), file.end(), mid, mid + 64);
  ASSERT_NE(at, file.end()) << "the row's bytes are not in the file";
  at[20] ^= 0x01;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  auto loaded = run(DB::load(testing::quiet_options(), path));
  ASSERT_TRUE(loaded) << loaded.error().message();
  db = std::move(*loaded);

  // What each id reads now: its bytes, or the damage.
  auto read_each = [&](const std::vector<ThumbnailId>& which) {
    std::vector<DBResult<Bytes>> out;
    for (const ThumbnailId& id : which) {
      Bytes got;
      auto g = edit([&](BTreeMappedBytesEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
        auto bytes = co_await Thumbs::get(ed, id, ctx);
        if (!bytes) co_return std::unexpected(bytes.error());
        if (*bytes) got.assign((*bytes)->begin(), (*bytes)->end());
        co_return DBResult<void>{};
      });
      out.push_back(g ? DBResult<Bytes>(got) : DBResult<Bytes>(std::unexpected(g.error())));
    }
    return out;
  };
  auto before = read_each(ids);
  ASSERT_FALSE(before[1]);
  EXPECT_TRUE(is_stored_damage(before[1].error())) << before[1].error().message();
  for (size_t i : {0, 2}) {
    if (before[i]) {
      EXPECT_EQ(*before[i], rows[i]) << "id " << i << " reads other bytes";
    } else {
      EXPECT_TRUE(is_stored_damage(before[i].error())) << before[i].error().message();
    }
  }

  // Every id whose row is damaged is put again, and a new id is added.
  std::vector<Bytes> now = rows;
  std::vector<ThumbnailId> all_ids = ids;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!before[i]) now[i] = noise(3000, uint32_t(10 + i));
  }
  all_ids.push_back(thumb(4, 4));
  now.push_back(noise(800, 4));
  r = edit([&](BTreeMappedBytesEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    for (size_t i = 0; i < all_ids.size(); ++i) {
      if (i < ids.size() && before[i]) continue;
      if (auto p = co_await Thumbs::put(ed, all_ids[i], now[i], ctx); !p) co_return p;
    }
    co_return DBResult<void>{};
  });
  ASSERT_TRUE(r) << r.error().message();
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "after the puts" : "after a reload");
    auto after = read_each(all_ids);
    for (size_t i = 0; i < all_ids.size(); ++i) {
      ASSERT_TRUE(after[i]) << "id " << i << ": " << after[i].error().message();
      EXPECT_EQ(*after[i], now[i]) << "id " << i;
    }
    reload();
  }
}

// Both parts lie under the collection's item, the map at child 0 and the list at child 1, and keep the
// settings they were made with: opening again, after a commit and after a reload, ignores the ones given.
TEST_F(BTreeMappedBytesTest, PartsLieUnderOneItemAndKeepTheirSettings) {
  create();
  const Bytes stored = payload(800, 1);
  ASSERT_TRUE(edit([&](BTreeMappedBytesEditor& ed, DBContextWriteLocked& ctx) {
    return Thumbs::put(ed, thumb(1, 2), stored, ctx);
  }));

  // Opening through the item's children gives the states the collection holds.
  auto same = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    auto coll = co_await open_in(ctx, 512, testing::bytes_cfg(2048));
    if (!coll) co_return std::unexpected(coll.error());
    auto item = co_await schema().get(ctx, schema().root(), DBPath().push_seg(kItem), 0);
    if (!item) co_return std::unexpected(item.error());
    auto map_box = co_await schema().get_box(ctx, *item, 0);
    if (!map_box) co_return std::unexpected(map_box.error());
    auto map = co_await Thumbs::Map::open(ctx, *map_box);
    if (!map) co_return std::unexpected(map.error());
    EXPECT_EQ(map->inner.get(), coll->map.inner.get());
    auto rows = co_await BytesListLoose::open_or_create(ctx, *item, 1, testing::bytes_cfg(2048));
    if (!rows) co_return std::unexpected(rows.error());
    EXPECT_EQ(rows->inner.get(), coll->rows.inner.get());
    co_return DBResult<void>{};
  });
  ASSERT_TRUE(same) << same.error().message();

  reload();
  auto settings = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<std::pair<uint32_t, BytesListCfg>>> {
    auto coll = co_await open_in(ctx, 512, testing::bytes_cfg(2048));
    if (!coll) co_return std::unexpected(coll.error());
    auto ed = co_await coll->editor(ctx);
    if (!ed) co_return std::unexpected(ed.error());
    co_return std::pair{ed->map->info().chunk_size, ed->rows.info().config};
  });
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(settings->first, kChunk);
  EXPECT_EQ(settings->second, cfg());
  EXPECT_EQ(read_all({thumb(1, 2)})[0], stored);
}

// Places that cannot hold the collection. Each case prepares a child of the root of its own, in a
// transaction of its own, then opens the collection there.
TEST_F(BTreeMappedBytesTest, OpenOrCreateRefusesPlacesThatCannotHoldIt) {
  enum class There { Nothing, Collection, NodeAtMapChild, NodeAtRowsChild, OtherMap };
  struct Case {
    const char* what;
    There there;
    uint32_t chunk;
    DBErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"the item is a Collection", There::Collection, kChunk, DBErrorKind::PathTypeNotMatch,
       "DB Path found but type not match."},
      {"the map's child is a Node", There::NodeAtMapChild, kChunk, DBErrorKind::PathTypeNotMatch,
       "DB Path found but type not match."},
      {"the list's child is a Node", There::NodeAtRowsChild, kChunk, DBErrorKind::PathTypeNotMatch,
       "DB Path found but type not match."},
      {"the map has other widths", There::OtherMap, kChunk, DBErrorKind::InvalidParam,
       "Invalid method param: bytes int btree map key/value length not match"},
      {"a new map with small nodes", There::Nothing, 255, DBErrorKind::InvalidParam,
       "Invalid method param: BTree map chunk size to small"},
  };
  uint32_t key = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++key;
    auto prepared = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      const DBSchema& s = schema();
      if (c.there == There::Nothing) co_return DBResult<void>{};
      if (c.there == There::Collection) {
        auto box = co_await s.get_or_create_box(ctx, s.root(), key);
        if (!box) co_return std::unexpected(box.error());
        co_return DBResult<void>{};
      }
      auto item = co_await s.create(ctx, s.root(), key);
      if (!item) co_return std::unexpected(item.error());
      if (c.there != There::OtherMap) {
        uint32_t child = c.there == There::NodeAtMapChild ? Thumbs::kMapChild : Thumbs::kRowsChild;
        auto node = co_await s.create(ctx, *item, child);
        if (!node) co_return std::unexpected(node.error());
        co_return DBResult<void>{};
      }
      auto box = co_await s.get_or_create_box(ctx, *item, Thumbs::kMapChild);
      if (!box) co_return std::unexpected(box.error());
      auto other = co_await DBConstSizeBTreeMap<uint64_t, uint64_t>::create(ctx, box->first, kChunk, true);
      if (!other) co_return std::unexpected(other.error());
      co_return DBResult<void>{};
    });
    ASSERT_TRUE(prepared) << prepared.error().message();
    auto got = transact(
        [&](DBContextWriteLocked& ctx) { return Thumbs::open_or_create(ctx, schema().root(), key, c.chunk, cfg()); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(got.error().message(), c.text);
  }
}

// Two writers of one collection. The first may give the storage lock up and wait for it again while it keeps
// its editor (the map's save does); the second, waiting for the editor, must not keep the storage lock
// meanwhile, or neither goes on.
TEST_F(BTreeMappedBytesTest, ASecondEditorWaitsWithoutTheStorageLock) {
  create();
  auto txn = run(db->context());
  auto l = run(txn.lock());
  auto coll = run(open_in(l));
  ASSERT_TRUE(coll) << coll.error().message();
  std::optional<DBResult<BTreeMappedBytesEditor>> first = run(coll->editor(l));
  ASSERT_TRUE(*first) << (*first).error().message();
  l.guard().reset();  // the holder lets storage go and keeps its editor
  auto other = run(db->context());
  auto ol = run(other.lock());
  auto second = coll->editor(ol);
  klib::testing::ManualWaker waker;
  EXPECT_TRUE(waker.poll(second).is_pending());
  EXPECT_FALSE(ol.guard()) << "a waiter for the editor lets the storage lock go";
  auto back = l.lock_into();
  klib::testing::ManualWaker holder;
  ASSERT_TRUE(holder.poll(back).is_ready()) << "the holder takes the storage lock back while the other waits";
  l.guard().reset();
  first.reset();
  auto ed = run(std::move(second));
  EXPECT_TRUE(ed);
  EXPECT_TRUE(ol.guard()) << "the waiter has the storage lock again once it has the editor";
}

}  // namespace
}  // namespace kdb
