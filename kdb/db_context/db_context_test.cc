/*
 * Checks the read context and the direct storage context on a test database, comparing what reads
 * return with the in-memory record and the stored box-info piece. The helpers run a coroutine to
 * its end with `run`, so the storage lock they take is free again when they return. Tests then
 * inspect state with try_lock and dereference the result unchecked, which works only while nobody
 * else holds that lock.
 */
#include "kdb/db_context/db_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kdb/db_core.h"
#include "kdb/db_structure/db_box.h"
#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using testing::run;

class ContextTest : public testing::TestDB {
 protected:
  // The context lives inside the coroutine, so its storage lock is gone by the time the box is
  // returned.
  DBBox create_direct(uint64_t len) {
    return run([&]() -> klib::Future<DBBox> {
      auto ctx = co_await DBStorageContext::lock(*db);
      auto box = co_await ctx.create_box_direct(len);
      EXPECT_TRUE(box) << box.error().message();
      co_return DBBox(*box);
    }());
  }

  BoxResult<void> read(const DBBox& box, uint64_t pos, std::span<uint8_t> out) {
    return run([&]() -> klib::Future<BoxResult<void>> {
      DBContext ctx(*db);
      co_await ctx.lock_into();
      co_return co_await box.read(ctx, pos, out);
    }());
  }

  BoxResult<void> write_direct(const DBBox& box, uint64_t pos, std::span<const uint8_t> data) {
    return run([&]() -> klib::Future<BoxResult<void>> {
      auto ctx = co_await DBStorageContext::lock(*db);
      // The box must reach the end of the data before the write: 700 bytes at position 0 ask for a
      // length of 700.
      if (auto r = co_await box.ensure_len_direct(ctx, pos + data.size()); !r) co_return r;
      co_return co_await box.write_direct(ctx, pos, data);
    }());
  }

  // The box's record in the box-info list, as stored.
  BoxInfoPiece info(uint32_t id) {
    // Neither lock is waited for, so a caller must hold neither the box-info list nor the storage
    // lock; holding a box's record is fine.
    auto list = db->core().box_info_lock()->try_lock();
    auto sm = db->core().storage_lock().try_lock();
    auto header = db->core().box_info_list(**list, **sm);
    auto piece = CLooseList(**list, **sm, db->pages()).read_box_info_piece(*header, id);
    return piece.value().value();
  }
};

TEST_F(ContextTest, CreateDirectGivesAnUntypedBoxInTheNextSlot) {
  DBBox a = create_direct(40);
  // A box of length 0 still takes a slot of its own, as its id below shows.
  DBBox b = create_direct(0);
  auto meta = a.inner()->try_lock();
  EXPECT_EQ((*meta)->id, testing::kFirstFreeBox);
  EXPECT_EQ((*meta)->storage_len, 40u);
  EXPECT_EQ((*meta)->data_type, uint16_t(DBBoxDataType::None));
  EXPECT_EQ((*b.inner()->try_lock())->id, testing::kFirstFreeBox + 1);
  EXPECT_EQ(info(testing::kFirstFreeBox), (BoxInfoPiece{(*meta)->chunks->first_index(), 40, DBBoxDataType::None}));
}

TEST_F(ContextTest, BoxInfoFetchesARecordFromTheList) {
  DBBox box = create_direct(0);
  ASSERT_TRUE(write_direct(box, 0, std::vector<uint8_t>(700, 0x33)));
  // The temporary guard ends with this statement, which leaves the record free for read_box_direct
  // to lock below.
  uint32_t id = (*box.inner()->try_lock())->id;
  run([&]() -> klib::Future<void> {
    auto ctx = co_await DBStorageContext::lock(*db);
    auto fetched = co_await ctx.box_info(id);
    EXPECT_TRUE(fetched) << fetched.error().message();
    // Leaves by hand because the ASSERT macros use a plain return, which a coroutine does not
    // allow.
    if (!fetched) co_return;
    std::vector<uint8_t> back(700);
    auto read = co_await ctx.read_box_direct(**fetched, 0, back);
    EXPECT_TRUE(read);
    EXPECT_EQ(back, std::vector<uint8_t>(700, 0x33));
    EXPECT_EQ(ctx.boxes().back(), *fetched);
    // Only one box was created, so the slot after it is empty and the lookup has to fail.
    auto missing = co_await ctx.box_info(id + 1);
    EXPECT_FALSE(missing);
    if (!missing) {
      EXPECT_EQ(missing.error().message(), "Value not found: id not found when get box");
    }
  }());
}

TEST_F(ContextTest, DirectWritesReachTheFileAndReadThrough) {
  DBBox box = create_direct(0);
  std::vector<uint8_t> data(3000);
  // The byte pattern repeats only every 256 bytes, so data read from a slightly wrong offset would
  // not match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13);
  ASSERT_TRUE(write_direct(box, 0, data));
  // The length in the stored record went from 0 to 3000 with the direct write, not just the one in
  // memory.
  EXPECT_EQ(info(testing::kFirstFreeBox).len, 3000u);
  std::vector<uint8_t> back(3000);
  ASSERT_TRUE(read(box, 0, back));
  EXPECT_EQ(back, data);
}

TEST_F(ContextTest, ResizeDirectNeverShrinksThePiece) {
  DBBox box = create_direct(1000);
  uint64_t capacity = (*box.inner()->try_lock())->capacity();
  auto r = run([&]() -> klib::Future<DBResult<void>> {
    auto ctx = co_await DBStorageContext::lock(*db);
    // With 10 below the old length of 1000, the piece is neither resized nor zeroed; only the
    // length in the record and in its stored info changes.
    co_return co_await ctx.resize_box_direct(*box.inner(), 10);
  }());
  ASSERT_TRUE(r);
  EXPECT_EQ((*box.inner()->try_lock())->capacity(), capacity);
  EXPECT_EQ((*box.inner()->try_lock())->storage_len, 10u);
  EXPECT_EQ(info(testing::kFirstFreeBox).len, 10u);
}

TEST_F(ContextTest, ReadsThroughCommittedPages) {
  DBBox box = create_direct(0);
  ASSERT_TRUE(write_direct(box, 0, std::vector<uint8_t>(512, 0x11)));
  {
    // What a commit leaves: page 128 of the box in the write cache.
    auto meta = box.inner()->try_lock();
    // The record is locked before the pending state, the order a commit uses too. Both are
    // released at the end of this block, since the read below locks the record itself.
    auto pending = db->core().cache().pending.try_lock();
    DBCacheWrite::start_cache_state(**meta, **pending);
    auto row = (*meta)->cache_pages.get_or_insert(128).view;
    std::fill(row.begin(), row.end(), 0x22);
  }
  std::vector<uint8_t> out(300);
  ASSERT_TRUE(read(box, 100, out));
  // out[i] is byte 100 + i of the box, so the cached page, bytes 128 to 255, shows at out[28] to
  // out[155]; the bytes on either side come from the file.
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(out[27], 0x11);
  EXPECT_EQ(out[28], 0x22);
  EXPECT_EQ(out[155], 0x22);
  EXPECT_EQ(out[156], 0x11);
}

TEST_F(ContextTest, RemovedBoxFailsEveryAccess) {
  DBBox box = create_direct(100);
  (*box.inner()->try_lock())->chunks.reset();
  // The empty `chunks` marks the record as removed while the handle stays valid. The fill value
  // shows below that a refused read leaves the caller's buffer alone.
  std::vector<uint8_t> out(10, 0x5A);
  auto r = read(box, 0, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(DBError::err(r.error()).message(), "Err: err msg: Cannot access on removed db box meta");
  EXPECT_EQ(out, std::vector<uint8_t>(10, 0x5A));
  // Asks for a length of 210 on a box of 100, so the growing step meets the removed record as
  // well.
  auto w = write_direct(box, 200, out);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().db_error()->message(), "err msg: Cannot access on removed db box meta");
}

TEST_F(ContextTest, RawPageAccessors) {
  DBBox box = create_direct(256);
  ASSERT_TRUE(write_direct(box, 0, std::vector<uint8_t>(256, 0x33)));
  // Both guards are held to the end of the test, so the `read` and `write_direct` helpers cannot
  // be used below: they would wait for the storage lock.
  auto meta = box.inner()->try_lock();
  auto sm = db->core().storage_lock().try_lock();
  PageGeometry pages = db->pages();
  // A whole aligned page is taken as written; the file's bytes are not read.
  ASSERT_TRUE(DBBox::write_storage(**meta, **sm, pages, 0, std::vector<uint8_t>(128, 0x44)));
  EXPECT_EQ((*meta)->ctx_pages.get(0).value()[5], 0x44);
  // A partial write first brings the page in from the file.
  ASSERT_TRUE(DBBox::write_storage(**meta, **sm, pages, 130, std::vector<uint8_t>{0x55}));
  // Position 130 falls in the page that starts at 128, at offset 2; the neighbours keep the file's
  // 0x33.
  auto row = (*meta)->ctx_pages.get(128).value();
  EXPECT_EQ(row[0], 0x33);
  EXPECT_EQ(row[2], 0x55);
  EXPECT_EQ(row[3], 0x33);
  // Nothing reached the file.
  std::vector<uint8_t> file(256);
  (*sm)->read_at(*(*meta)->chunks, 0, file);
  EXPECT_EQ(file, std::vector<uint8_t>(256, 0x33));
  // Reads see the page copies; a range at or past the capacity copies nothing.
  std::vector<uint8_t> out(4, 0);
  ASSERT_TRUE(DBBox::read_storage(**meta, **sm, pages, 128, out));
  // The range covers bytes 128 to 131, so the byte written at 130 comes third.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x33, 0x33, 0x55, 0x33}));
  std::vector<uint8_t> beyond(4, 0x77);
  // Starting exactly at the capacity still succeeds, and the 0x77 fill has to survive.
  ASSERT_TRUE(DBBox::read_storage(**meta, **sm, pages, (*meta)->capacity(), beyond));
  EXPECT_EQ(beyond, std::vector<uint8_t>(4, 0x77));
}

}  // namespace
}  // namespace kdb
