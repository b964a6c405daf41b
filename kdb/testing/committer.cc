/*
 * Edits boxes the way a finished transaction would, by changing the cached metadata and pages
 * directly. Each method wraps a coroutine in run() and returns once it has finished. Locks are
 * taken in one order, skipping those a method doesn't need: storage lock, box map, box record,
 * pending cache state. Edits to contents, length and type stay in the cache until sync() passes
 * them to sync_write_cache.
 */
#include "kdb/testing/committer.h"
#include "kdb/db_core.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kdb/db_sync.h"
#include "kdb/testing/test_db.h"

namespace kdb::testing {

namespace {

// The transaction id under which the committer creates boxes.
constexpr uint32_t kCommitterCtx = 1;

}  // namespace

DBBoxMetaHandle Committer::create(uint64_t len) {
  return run([&]() -> klib::Future<DBBoxMetaHandle> {
    auto sm = co_await db_.core().storage_lock().lock();
    auto box = co_await DBCacheWrite::create_box(db_, *sm, kCommitterCtx, len);
    EXPECT_TRUE(box) << box.error().message();
    auto meta = co_await (*box)->lock();
    meta->ctx_flags = 0;  // the creating transaction committed
    co_return *box;
  }());
}

DBBoxMetaHandle Committer::open(uint32_t id) {
  return run([&]() -> klib::Future<DBBoxMetaHandle> {
    auto sm = co_await db_.core().storage_lock().lock();
    auto box = co_await DBCacheWrite::box_entry(db_, *sm, id);
    EXPECT_TRUE(box) << box.error().message();
    co_return box.value_or(nullptr);
  }());
}

void Committer::write(const DBBoxMetaHandle& box, uint64_t pos, std::span<const uint8_t> data) {
  run([&]() -> klib::Future<void> {
    auto sm = co_await db_.core().storage_lock().lock();
    auto meta = co_await box->lock();
    auto pending = co_await db_.core().cache().pending.lock();
    // Comes before the first change to a cached field, with both the record and the pending state
    // locked.
    DBCacheWrite::start_cache_state(*meta, *pending);
    PageGeometry pages = db_.pages();
    // The range is cut at page borders: o is the offset inside the page, done the bytes of data
    // already consumed, k the bytes to copy. With 4,096-byte pages, 200 bytes at 4,000 become 96
    // at offset 4,000, then 104 at offset 0 of the next page.
    for_each_page(pages, pos, data.size(), [&](uint64_t s, uint64_t o, uint64_t done, uint64_t k) {
      // A transaction's page starts as the committed page, which the commit then copies over.
      auto [row, existed] = meta->cache_pages.get_or_insert(s);
      // A page already cached keeps its earlier writes; reading it again would lose them and count
      // its size twice.
      if (!existed) {
        pending->cached_bytes += pages.size;
        read_piece_clipped(*sm, *meta->chunks, s, row);
      }
      std::memcpy(row.data() + o, data.data() + done, k);
    });
    // A write inside the box keeps its length: at length 100, 10 bytes at 20 leave 100, 10 bytes
    // at 95 make it 105.
    meta->cache_len = std::max(meta->cache_len, pos + data.size());
  }());
}

void Committer::resize(const DBBoxMetaHandle& box, uint64_t len) {
  run([&]() -> klib::Future<void> {
    auto meta = co_await box->lock();
    auto pending = co_await db_.core().cache().pending.lock();
    DBCacheWrite::start_cache_state(*meta, *pending);
    meta->cache_len = len;
  }());
}

void Committer::set_data_type(const DBBoxMetaHandle& box, DBBoxDataType type) {
  run([&]() -> klib::Future<void> {
    auto meta = co_await box->lock();
    auto pending = co_await db_.core().cache().pending.lock();
    DBCacheWrite::start_cache_state(*meta, *pending);
    meta->cache_flags |= kCacheTypeCached;
    meta->cache_data_type = uint16_t(type);
  }());
}

DBResult<void> Committer::remove(const DBBoxMetaHandle& box) {
  return run([&]() -> klib::Future<DBResult<void>> {
    auto sm = co_await db_.core().storage_lock().lock();
    auto boxes = co_await db_.core().cache().boxes.lock();
    auto meta = co_await box->lock();
    // The id leaves the map before the storage is touched, and stays out of it if remove_boxes
    // fails.
    boxes->erase(meta->id);
    co_return co_await db_.core().remove_boxes(*sm, *meta);
  }());
}

DBResult<void> Committer::sync() {
  return run([&]() -> klib::Future<DBResult<void>> {
    auto sm = co_await db_.core().storage_lock().lock();
    auto r = co_await sync_write_cache(db_, *sm);
    if (!r) db_.core().set_dirty();
    co_return r ? DBResult<void>{} : std::unexpected(r.error());
  }());
}

}  // namespace kdb::testing
