/*
 * Tests the creation, lookup, reading, removal and trimming of boxes on the database of the
 * `TestDB` fixture. The helpers run a coroutine to its end and take the locks in their required
 * order: the storage lock, then the box map where needed, then the record. A box from `create`
 * stays held by transaction 7, so a test that wants its removal to get past that hold calls
 * `release` first. The tests then inspect records and the pending set through `try_lock`, and give
 * up a lock before calling a helper that needs it.
 */
#include "kdb/db_cache/db_cache_write.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kdb/db_context/db_context.h"
#include "kdb/db_core.h"
#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using testing::run;

class WriteCacheTest : public testing::TestDB {
 protected:
  // Creates a box of `len` bytes held by transaction 7, filled with `fill`.
  DBBoxMetaHandle create(uint64_t len, uint8_t fill = 0) {
    return run([&]() -> klib::Future<DBBoxMetaHandle> {
      auto sm = co_await db->core().storage_lock().lock();
      auto box = co_await DBCacheWrite::create_box(*db, *sm, 7, len);
      EXPECT_TRUE(box) << box.error().message();
      auto meta = co_await (*box)->lock();
      // Writes straight to the piece and leaves the page store empty, so a later read finds these
      // bytes in the file. A box of length 0 is not written.
      if (len) sm->write_at(*meta->chunks, 0, std::vector<uint8_t>(len, fill));
      co_return *box;
    }());
  }

  DBResult<DBBoxMetaHandle> entry(uint32_t id) {
    return run([&]() -> klib::Future<DBResult<DBBoxMetaHandle>> {
      auto sm = co_await db->core().storage_lock().lock();
      co_return co_await DBCacheWrite::box_entry(*db, *sm, id);
    }());
  }

  // Takes the box out of the map, as a commit does, and removes it.
  DBResult<void> remove(const DBBoxMetaHandle& box) {
    return run([&]() -> klib::Future<DBResult<void>> {
      auto sm = co_await db->core().storage_lock().lock();
      auto boxes = co_await db->core().cache().boxes.lock();
      auto meta = co_await box->lock();
      // Erased before the removal is tried, so a refused box is gone from the map too; its record
      // lives on through the test's handle.
      boxes->erase(meta->id);
      co_return co_await db->core().remove_boxes(*sm, *meta);
    }());
  }

  // Lets transaction holds go, as a commit does.
  void release(const DBBoxMetaHandle& box) { (*box->try_lock())->ctx_flags = 0; }

  // The buffer starts out filled with `init`, which shows the bytes that the read left alone.
  std::vector<uint8_t> read(const DBBoxMetaHandle& box, uint64_t pos, size_t n, uint8_t init = 0xEE) {
    std::vector<uint8_t> out(n, init);
    run([&]() -> klib::Future<void> {
      auto sm = co_await db->core().storage_lock().lock();
      auto meta = co_await box->lock();
      auto r = DBCacheWrite::read(*meta, out, pos, *sm, db->pages());
      EXPECT_TRUE(r);
    }());
    return out;
  }
};

TEST_F(WriteCacheTest, CreatedBoxIsCachedAndHeldByItsCreator) {
  auto box = create(300);
  auto meta = box->try_lock();
  EXPECT_EQ((*meta)->id, testing::kFirstFreeBox);
  EXPECT_EQ((*meta)->cache_len, 300u);
  EXPECT_EQ((*meta)->cache_data_type, uint16_t(DBBoxDataType::None));
  // Compared as a whole, so an unexpected extra flag fails the test as well.
  EXPECT_EQ((*meta)->cache_flags, kCacheCached | kCacheCreated);
  EXPECT_EQ((*meta)->ctx_flags, kCtxTouched | kCtxCreated);
  EXPECT_EQ((*meta)->owner, 7u);
  EXPECT_EQ((*meta)->view_len(), 300u);
  EXPECT_TRUE(db->core().cache().pending.try_lock().value()->ids.contains(testing::kFirstFreeBox));
}

TEST_F(WriteCacheTest, BoxEntryReadsTheListOnceAndSharesTheRecord) {
  auto box = create(10);
  auto again = entry(testing::kFirstFreeBox);
  ASSERT_TRUE(again);
  // The same pointer, not just equal contents: the lookup found the record that the creation put
  // into the map.
  EXPECT_EQ(again->get(), box.get());

  auto missing = entry(testing::kFirstFreeBox + 3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Value not found: id not found when get box");
  // A missing id is an ordinary answer: it leaves neither a map entry nor a dirty database.
  EXPECT_FALSE(db->core().cache().boxes.try_lock().value()->contains(testing::kFirstFreeBox + 3));
  EXPECT_FALSE(db->dirty());
}

TEST_F(WriteCacheTest, ReadsPreferCachedPagesAndStopAtTheCapacity) {
  auto box = create(200, 0x11);  // four 64-byte chunks
  {
    auto meta = box->try_lock();
    ASSERT_EQ((*meta)->capacity(), 256u);
    // Puts a page into the store by hand. `create` has already set the cached flag, without which
    // the read would pass over the page.
    auto row = (*meta)->cache_pages.get_or_insert(128).view;
    std::fill(row.begin(), row.end(), 0x22);
  }
  // Asks for [100, 300): 28 bytes before the cached page, its 128 bytes, and 44 past the capacity
  // of 256. The box's length of 200 does not limit the read, the capacity does.
  auto out = read(box, 100, 200);
  for (size_t i = 0; i < 28; ++i) ASSERT_EQ(out[i], 0x11) << i;     // [100, 128) from the file
  for (size_t i = 28; i < 156; ++i) ASSERT_EQ(out[i], 0x22) << i;   // [128, 256) cached page
  for (size_t i = 156; i < 200; ++i) ASSERT_EQ(out[i], 0xEE) << i;  // past the capacity: untouched

  // A box without cache state reads exactly what the piece holds.
  release(box);
  (*box->try_lock())->cache_flags = 0;
  // The page of 0x22 is still in the record, so reading 0x11 throughout shows that the flag
  // decides where bytes come from.
  auto plain = read(box, 0, 200);
  EXPECT_EQ(plain, std::vector<uint8_t>(200, 0x11));
}

TEST_F(WriteCacheTest, RemovalFreesSlotAndDefersChunks) {
  auto box = create(4096);
  // Without this the removal would stop at the touched mark that the creation set.
  release(box);
  // Copied, because the removal clears the record's own chunk list and the checks below still need
  // the old positions.
  ChunkList chunks = *(*box->try_lock())->chunks;
  ASSERT_TRUE(remove(box));
  auto meta = box->try_lock();
  EXPECT_FALSE((*meta)->chunks.has_value());
  EXPECT_TRUE((*meta)->cache_flags & kCacheRemoved);
  auto pending = db->core().cache().pending.try_lock();
  EXPECT_FALSE((*pending)->ids.contains(testing::kFirstFreeBox));
  // 4096 is a multiple of the 64-byte chunk, so here the capacity that is counted equals the
  // length.
  EXPECT_EQ((*pending)->removed_bytes, 4096u);
  // Let go because the `create` below locks the pending set itself and could not finish while the
  // test holds it.
  pending->unlock();
  {
    auto sm = db->core().storage_lock().try_lock();
    EXPECT_TRUE((*sm)->deferred_free().contains(chunks.parts[0].first, chunks.parts[0].second));
  }
  // The box has left the map, so this lookup goes on to the list and shows that the slot is empty
  // too.
  EXPECT_FALSE(entry(testing::kFirstFreeBox).has_value());
  meta->unlock();

  // The slot is taken again at once, the chunks only after the next sync.
  auto next = create(4096);
  EXPECT_EQ((*next->try_lock())->id, testing::kFirstFreeBox);
  EXPECT_NE((*next->try_lock())->chunks->parts[0].first, chunks.parts[0].first);

  // The old handle keeps the removed record alive, and its removed flag is what refuses the second
  // attempt.
  auto twice = remove(box);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "DB logic err: Duplicated rm on box");
}

TEST_F(WriteCacheTest, RemovalChecksBeforeItChangesAnything) {
  auto box = create(100);  // still held by its creator
  // Counted beforehand, so that the comparison below shows that the refused removal released no
  // chunks.
  size_t deferred = db->core().storage_lock().try_lock().value()->deferred_free().size();
  auto held = remove(box);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message(), "Try access on occupied resource: Cannot remove locked box");
  auto meta = box->try_lock();
  EXPECT_TRUE((*meta)->chunks.has_value());
  EXPECT_FALSE((*meta)->cache_flags & kCacheRemoved);
  EXPECT_TRUE(db->core().cache().pending.try_lock().value()->ids.contains(testing::kFirstFreeBox));
  EXPECT_EQ(db->core().cache().pending.try_lock().value()->removed_bytes, 0u);
  EXPECT_EQ(db->core().storage_lock().try_lock().value()->deferred_free().size(), deferred);
  // The slot was not given back either.
  auto list = db->core().box_info_lock()->try_lock();
  auto sm = db->core().storage_lock().try_lock();
  auto header = db->core().box_info_list(**list, **sm);
  EXPECT_EQ(*header, (CLooseListInfo{testing::kFirstFreeBox + 1, 0}));
}

TEST_F(WriteCacheTest, RemovingABoxWithoutSlotMarksTheDatabaseDirty) {
  auto box = create(100);
  release(box);
  (*box->try_lock())->id = testing::kFirstFreeBox + 1;  // a slot that holds no box
  // `remove` erases by the changed id, so the box's real entry stays in the map; the removal
  // itself fails on the empty slot.
  auto r = remove(box);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Try access on occupied resource: Cannot remove unexist box");
  EXPECT_TRUE(db->dirty());
  // Box 0 was made with the database, so the lookup fails because of the dirty mark, which is
  // tested before the map or the list is read.
  auto later = entry(0);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind(), DBErrorKind::DBDataDirty);
}

TEST_F(WriteCacheTest, TrimKeepsPagesOfHeldBoxes) {
  auto busy = create(300);
  auto idle = create(300);
  (*busy->try_lock())->ctx_pages.get_or_insert(0).view[0] = 9;
  run(db->core().cache().trim_idle_pages(db->page_size()));
  EXPECT_EQ((*busy->try_lock())->ctx_pages.get(0).value()[0], 9);
  EXPECT_TRUE((*idle->try_lock())->ctx_pages.len() == 0);
  // The store that replaced the empty one has the same page size, so pages can be added to it as
  // before.
  EXPECT_EQ((*idle->try_lock())->ctx_pages.stride(), db->page_size());
}

}  // namespace
}  // namespace kdb
