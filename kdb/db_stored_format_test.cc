// Files written by an earlier build of kdb must keep loading, and files written now must load with every
// check of the load path. `testing/stored_format.kdb` is the file the recipe below left when it was written
// by the code before the sync and the collections were reworked for speed; it is embedded in the test program.
//
// The recipe: a keyed-bytes collection (a B-tree map and a snappy-framed bytes list) and three raw boxes,
// filled and synced (stage 1), then changed and synced again (stage 2): blobs replaced, added and removed,
// a raw box overwritten in place and another grown. Its file with the selector byte flipped back is what a
// crash between the two flushes of stage 2's last safe write leaves: stage 2's undo records and head record
// are current, so a load must roll the file back to stage 1.
//
// To write the fixture anew (only when the stored format changes on purpose):
//   KDB_STORED_FORMAT_OUT=kdb/testing/stored_format.kdb build/kdb/kdb_test --gtest_filter='StoredFormatTest.*Now*'

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "kdb/db.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_core.h"
#include "kdb/db_schema/db_btree_mapped_bytes/btree_mapped_bytes.h"
#include "kdb/db_schema/db_btree_mapped_bytes/thumbnail_id.h"
#include "kdb/db_storage/file_head.h"
#include "kdb/db_structure/db_box.h"
#include "kdb/testing/crash_harness.h"
#include "kdb/testing/fault_file_system.h"
#include "kdb/testing/read_all.h"
#include "kdb/testing/test_db.h"

namespace kdb::stored_format_test {

extern const unsigned char stored_format_kdb[];
extern const size_t stored_format_kdb_size;

namespace {

using testing::run;
using Thumbs = BTreeMappedBytes<ThumbnailId>;
using Bytes = std::vector<uint8_t>;

Bytes pattern(uint32_t seed, size_t len) {
  Bytes out(len);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return out;
}

ThumbnailId blob_key(uint32_t i) { return ThumbnailId{klib::IdV1{1'700'000'000'000 + uint64_t{i} * 1000, 977u * i + 5}, 0}; }

// What the recipe's users stored: blobs by key number, raw boxes by id.
struct Content {
  std::map<uint32_t, Bytes> blobs;
  std::map<uint32_t, Bytes> boxes;
};

struct Recipe {
  Content stage1, stage2;
  std::vector<uint8_t> file;  // the file after stage 2, closed
};

constexpr const char* kPath = "format.kdb";

// The thumbnail cache's settings.
BytesListCfg list_cfg() {
  return BytesListCfg{
      .block_size = 4096, .fill_ratio = 0.2f, .pos_scale = 3, .method = klib::CompressMethod::SnappyFrame, .level = 0};
}

// One write transaction over `db`: `work(locked)` returns false to fail the test; then commit and sync.
template <class Work>
void durable(DB& db, Work work) {
  run([&]() -> klib::Future<void> {
    auto txn = co_await db.context();
    {
      auto l = co_await txn.lock();
      if (!co_await work(l)) co_return;
      auto synced = co_await DBContextWrite::commit_and_sync(l);
      EXPECT_TRUE(synced) << synced.error().message();
    }
    auto committed = co_await DBContextWrite::commit(std::move(txn));
    EXPECT_TRUE(committed) << committed.error().message();
  }());
}

// Applies `blobs` (none: remove) to the collection in one editor.
klib::Future<bool> put_blobs(DBContextWriteLocked& l, const std::map<uint32_t, std::optional<Bytes>>& blobs) {
  auto coll = co_await Thumbs::open_or_create(l, l.db().core().schema()->schema.root(), 0, 4096, list_cfg());
  EXPECT_TRUE(coll) << coll.error().message();
  if (!coll) co_return false;
  auto ed = co_await coll->editor(l);
  EXPECT_TRUE(ed) << ed.error().message();
  if (!ed) co_return false;
  for (const auto& [i, bytes] : blobs) {
    // (No co_await inside a conditional expression: g++ 12 miscompiles it.)
    DBResult<void> r;
    if (bytes) {
      r = co_await Thumbs::put(*ed, blob_key(i), *bytes, l);
    } else {
      r = co_await Thumbs::remove(*ed, blob_key(i), l);
    }
    EXPECT_TRUE(r) << r.error().message();
    if (!r) co_return false;
  }
  auto done = co_await Thumbs::commit(std::move(*ed), l);
  EXPECT_TRUE(done) << done.error().message();
  co_return bool(done);
}

klib::Future<bool> write_box(DBContextWriteLocked& l, uint32_t id, uint64_t pos, const Bytes& bytes) {
  auto meta = co_await DBCacheWrite::box_entry(l.db(), l.storage(), id);
  EXPECT_TRUE(meta) << meta.error().message();
  if (!meta) co_return false;
  DBBox box(*meta);
  auto grown = co_await box.ensure_len(l, pos + bytes.size());
  EXPECT_TRUE(grown);
  if (!grown) co_return false;
  auto written = co_await box.write(l, pos, bytes);
  EXPECT_TRUE(written);
  co_return bool(written);
}

void apply_blobs(Content& c, const std::map<uint32_t, std::optional<Bytes>>& blobs) {
  for (const auto& [i, bytes] : blobs) {
    if (bytes) {
      c.blobs[i] = *bytes;
    } else {
      c.blobs.erase(i);
    }
  }
}

// Runs the recipe with the code of this build on an in-memory file.
Recipe write_recipe() {
  Recipe out;
  testing::FaultFileSystem fs;
  auto created = run(DB::create(testing::quiet_options(), kPath, fs));
  EXPECT_TRUE(created) << created.error().message();
  if (!created) return out;
  DB& db = **created;

  // Stage 1: twelve blobs of 50 bytes to 12 KiB, and three raw boxes of 40 bytes to 20 KB.
  std::map<uint32_t, std::optional<Bytes>> blobs;
  for (uint32_t i = 0; i < 12; ++i) blobs[i] = pattern(i, size_t(50) << (i * 8 / 11));
  Content& c = out.stage1;
  apply_blobs(c, blobs);
  durable(db, [&](DBContextWriteLocked& l) -> klib::Future<bool> {
    if (!co_await put_blobs(l, blobs)) co_return false;
    for (size_t len : {40, 5000, 20000}) {
      auto box = co_await DBContextWrite::create_box(l, 0);
      EXPECT_TRUE(box) << box.error().message();
      if (!box) co_return false;
      uint32_t id = (*(*box)->try_lock())->id;
      c.boxes[id] = pattern(100 + id, len);
      if (!co_await write_box(l, id, 0, c.boxes[id])) co_return false;
    }
    co_return true;
  });

  // Stage 2: two blobs replaced (one grows, one shrinks), two added, one removed; the 5000-byte box changes
  // in place across a page boundary and the 20 KB one grows.
  out.stage2 = c;
  Content& d = out.stage2;
  blobs = {{1, pattern(201, 9000)},
           {7, pattern(202, 300)},
           {12, pattern(203, 2000)},
           {13, pattern(204, 15000)},
           {4, std::nullopt}};
  apply_blobs(d, blobs);
  const uint32_t middle = std::next(d.boxes.begin())->first, big = std::prev(d.boxes.end())->first;
  Bytes patch = pattern(205, 300), tail = pattern(206, 6000);
  std::copy(patch.begin(), patch.end(), d.boxes[middle].begin() + 4000);
  d.boxes[big].insert(d.boxes[big].end(), tail.begin(), tail.end());
  durable(db, [&](DBContextWriteLocked& l) -> klib::Future<bool> {
    if (!co_await put_blobs(l, blobs)) co_return false;
    if (!co_await write_box(l, middle, 4000, patch)) co_return false;
    co_return co_await write_box(l, big, 20000, tail);
  });
  created->reset();
  out.file = fs.contents(kPath);
  return out;
}

// The file as a crash between the two flushes of its last sync's second safe write leaves it.
std::vector<uint8_t> with_selector_flipped(std::vector<uint8_t> image) {
  image[kSafeMetaPos + SafeMetaPart::kSize] ^= 1;
  return image;
}

// Loads `image` with the load path's checks and the chunk-space check, reads every box and collection, and
// compares what the recipe's users stored with `want`.
void expect_holds(const std::vector<uint8_t>& image, const Content& want) {
  auto state = testing::load_image(image);
  ASSERT_TRUE(state) << state.error().message();
  for (const auto& [id, bytes] : want.boxes) {
    ASSERT_TRUE(state->contains(id)) << "box " << id;
    EXPECT_EQ(state->at(id).bytes, bytes) << "box " << id;
  }

  testing::FaultFileSystem fs;
  fs.set_contents(kPath, image);
  auto db = run(DB::load(testing::quiet_options(), kPath, fs));
  ASSERT_TRUE(db) << db.error().message();
  testing::ReadAll all = testing::read_all(**db);
  for (const DBError& e : all.errors) ADD_FAILURE() << e.message();
  for (const auto& [id, bytes] : all.boxes) EXPECT_TRUE(bytes) << "box " << id << ": " << bytes.error().message();

  run([&]() -> klib::Future<void> {
    auto txn = co_await (*db)->context();
    auto l = co_await txn.lock();
    auto coll = co_await Thumbs::open_or_create(l, (*db)->core().schema()->schema.root(), 0, 4096, list_cfg());
    EXPECT_TRUE(coll) << coll.error().message();
    if (!coll) co_return;
    auto ed = co_await coll->editor(l);
    EXPECT_TRUE(ed) << ed.error().message();
    if (!ed) co_return;
    for (uint32_t i = 0; i < 16; ++i) {
      auto got = co_await Thumbs::get(*ed, blob_key(i), l);
      EXPECT_TRUE(got) << got.error().message();
      if (!got) continue;
      auto it = want.blobs.find(i);
      if (it == want.blobs.end()) {
        EXPECT_FALSE(*got) << "blob " << i;
      } else {
        EXPECT_TRUE(*got) << "blob " << i;
        if (*got) {
          EXPECT_EQ(Bytes((*got)->begin(), (*got)->end()), it->second) << "blob " << i;
        }
      }
    }
    // Read only: the transaction is dropped.
  }());
  EXPECT_TRUE(testing::aborted(**db));
}

std::vector<uint8_t> earlier_file() { return {stored_format_kdb, stored_format_kdb + stored_format_kdb_size}; }

class StoredFormatTest : public ::testing::Test {
 protected:
  static const Recipe& recipe() {
    static const Recipe r = write_recipe();
    return r;
  }
};

TEST_F(StoredFormatTest, AFileOfTheEarlierBuildLoadsAndReads) {
  ASSERT_FALSE(recipe().file.empty());
  expect_holds(earlier_file(), recipe().stage2);
}

TEST_F(StoredFormatTest, AnInterruptedSyncOfTheEarlierBuildRollsBack) {
  auto image = with_selector_flipped(earlier_file());
  // The fixture's undo records and head record are what this case is about.
  auto head = load_file_head(image, DBOptions{}, kPath);
  ASSERT_TRUE(head) << head.error().message();
  ASSERT_NE(head->safe_meta.current().cache_write.len, 0u);
  ASSERT_NE(head->safe_meta.current().head.head_record_pos, 0u);
  expect_holds(image, recipe().stage1);
}

TEST_F(StoredFormatTest, AFileOfTheEarlierBuildTakesNewCommits) {
  testing::FaultFileSystem fs;
  fs.set_contents(kPath, earlier_file());
  Content want = recipe().stage2;
  {
    auto db = run(DB::load(testing::quiet_options(), kPath, fs));
    ASSERT_TRUE(db) << db.error().message();
    std::map<uint32_t, std::optional<Bytes>> blobs = {{2, pattern(301, 12000)}, {14, pattern(302, 700)}};
    apply_blobs(want, blobs);
    durable(**db, [&](DBContextWriteLocked& l) -> klib::Future<bool> { co_return co_await put_blobs(l, blobs); });
  }
  expect_holds(fs.contents(kPath), want);
}

TEST_F(StoredFormatTest, AFileWrittenNowLoadsWithTheLoadChecks) {
  const Recipe& r = recipe();
  ASSERT_FALSE(r.file.empty());
  if (const char* out = std::getenv("KDB_STORED_FORMAT_OUT")) {
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(r.file.data()), std::streamsize(r.file.size()));
  }
  expect_holds(r.file, r.stage2);
  expect_holds(with_selector_flipped(r.file), r.stage1);
}

}  // namespace
}  // namespace kdb::stored_format_test
