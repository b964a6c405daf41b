// The crash-safe sync: every committed byte reaches its place in the file in an order that lets a load
// return the file to the state before the sync, or find it after, whatever moment the machine stops.
//
// 1-2. The bytes about to be overwritten are copied into backup pieces (undo records).
// 3.   Every pending change of the chunk table is logged in a head record.
// 4.   A safe write makes the undo records and the head record current: from here a load repairs.
// 5-7. The boxes, the box-info list and the chunk table are written in place.
// 8.   A safe write clears the undo pointers: the state after the sync is current.
//
// A sync that writes flushes the file four times, each safe write twice, and no fewer will do: written
// pages may reach the disk in any order and at any moment, so
//   - the undo records, the head record and the spare safe-meta copy must be durable before the selector
//     names them (else a load would replay what is not there),
//   - the selector naming them must be durable before the first in-place write (which may reach the disk
//     at once) can,
//   - the in-place writes (and the spare copy of the cleared value) must be durable before the selector
//     stops naming the undo records,
//   - and that selector must be durable before the sync reports success, or a crash would roll it back.
// Each flush writes back only the pages written since the one before. A sync with nothing to write and a
// safe meta that names no record writes and flushes nothing.
#include "kdb/db_sync.h"
#include "kdb/db_core.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "kdb/db.h"
#include "kdb/db_storage/storage_manager/storage_manager_single.h"
#include "kdb/db_storage/undo_record.h"
#include "kdb/db_utils/fatal.h"

namespace kdb {

namespace {

// The (start, row) pairs of a page list, by start. A sync's pages lie on the page grid, and where the stretch
// they span holds at most 512 grid pages per listed page (nearly always: a commit brings hundreds of thousands
// of pages of one box, or a few blocks scattered over it), a counting sort places them in linear time: one
// bit per grid page, the pages before each 64 of them, then every page straight to its place. Pages spread
// more thinly, or off the grid, are sorted.
std::vector<std::pair<uint64_t, uint64_t>> sorted_pages(const klib::RowList& rows, uint64_t page_size) {
  const int shift = std::countr_zero(page_size);  // page sizes are powers of two
  // One walk of the index (its range constructor would walk it twice: once to count).
  std::vector<std::pair<uint64_t, uint64_t>> listed;
  listed.reserve(rows.len());
  for (auto page : rows.index()) listed.push_back(page);
  if (listed.empty()) return listed;
  uint64_t lo = UINT64_MAX;
  uint64_t hi = 0;
  uint64_t off_grid = 0;
  for (auto [start, row] : listed) {
    lo = std::min(lo, start);
    hi = std::max(hi, start);
    off_grid |= start;
  }
  const uint64_t stretch = ((hi - lo) >> shift) + 1;
  if ((off_grid & (page_size - 1)) != 0 || stretch / 512 > listed.size()) {
    std::sort(listed.begin(), listed.end());
    return listed;
  }
  std::vector<uint64_t> bits((stretch + 63) / 64);
  for (auto [start, row] : listed) {
    uint64_t i = (start - lo) >> shift;
    bits[i / 64] |= uint64_t{1} << (i % 64);
  }
  std::vector<uint64_t> before(bits.size());  // listed pages in the words before each word
  uint64_t seen = 0;
  for (size_t w = 0; w < bits.size(); ++w) {
    before[w] = seen;
    seen += uint64_t(std::popcount(bits[w]));
  }
  std::vector<std::pair<uint64_t, uint64_t>> pages(listed.size());
  for (auto [start, row] : listed) {
    uint64_t i = (start - lo) >> shift;
    uint64_t below = bits[i / 64] & ((uint64_t{1} << (i % 64)) - 1);
    pages[before[i / 64] + uint64_t(std::popcount(below))] = {start, row};
  }
  return pages;
}

// Writes a box's pages below `len` into its piece, by start, the last one cut at `len`. Pages that follow one
// another in the box are gathered into one write of at most 4 KiB: cache pages are small (128 bytes by
// default), each write is a system call, and a commit fills the cache in the order of a hash walk, so pages
// next to each other in the box seldom lie next to each other in memory. The cap keeps the page cache's
// folios at one page: the kernel sizes a new folio by the write that creates it, and a later write into a
// folio makes all of it dirty, so longer writes multiply the bytes that later syncs write back for a few
// changed ones (measured: 2.3x the bytes per durable put without a cap, 1.3x at 16 KiB).
void write_pages_in_place(SingleStorageManager& sm, const ChunkList& chunks, klib::RowList& rows, uint64_t page_size,
                          uint64_t len) {
  constexpr uint64_t kMaxRun = 4096;
  std::vector<uint8_t> run;
  run.reserve(std::max(kMaxRun, page_size));
  uint64_t run_start = 0;
  for (auto [start, row] : sorted_pages(rows, page_size)) {
    if (start >= len) break;
    auto bytes = rows.view(row).first(std::min(page_size, len - start));
    if (!run.empty() && !(start == run_start + run.size() && run.size() + bytes.size() <= kMaxRun)) {
      sm.write_at(chunks, run_start, run);
      run.clear();
    }
    if (run.empty()) run_start = start;
    run.insert(run.end(), bytes.begin(), bytes.end());
  }
  if (!run.empty()) sm.write_at(chunks, run_start, run);
}

// The boxes with cache state and their cached bytes. The pending set is taken after the box records (see
// db_lock_order.h), so the sync copies it first; it cannot change meanwhile, since every change to it happens
// under the storage lock that the sync holds.
klib::Future<std::pair<std::vector<uint32_t>, uint64_t>> pending_boxes(DB& db) {
  auto pending = co_await db.core().cache().pending.lock();
  co_return std::pair(std::vector<uint32_t>(pending->ids.begin(), pending->ids.end()), pending->cached_bytes);
}

// Whether the file already holds what a sync would write: no box with cache state, a clean box-info list,
// no table change, and a current safe meta without undo or head record (after a replay on load it still
// names the replayed records, and the sync must clear them).
klib::Future<bool> nothing_to_sync(DB& db, const SingleStorageManager& sm) {
  if (sm.table_changes_pending() || !(co_await pending_boxes(db)).first.empty()) co_return false;
  {
    auto list = co_await db.core().box_info_lock()->lock();
    if (list->ctx_pages.len() != 0 || !list->chunks || list->chunks->capacity() < list->ctx_len) co_return false;
  }
  auto safe_meta = co_await db.core().safe_meta_lock().lock();
  co_return safe_meta->current() == SafeMetaPart{{}, {}, sm.head()};
}

}  // namespace

klib::Future<DBResult<void>> reload_box_parts(DB& db, SingleStorageManager& sm) {
  {
    auto boxes = co_await db.core().cache().boxes.lock();
    for (auto& [id, handle] : *boxes) {
      auto meta = co_await handle->lock();
      if (!meta->chunks) co_return std::unexpected(removed_box_meta_error());
      *meta->chunks = sm.chain_of(meta->chunks->first_index());
    }
  }
  // The box-info list has no slot in the box map but holds its chunks the same way.
  auto list = co_await db.core().box_info_lock()->lock();
  if (list->chunks) *list->chunks = sm.chain_of(list->chunks->first_index());
  co_return DBResult<void>{};
}

klib::Future<DBResult<bool>> sync_write_cache(DB& db, SingleStorageManager& sm) {
  if (db.dirty()) co_return std::unexpected(DBError(DBErrorKind::DBDataDirty));
  if (co_await nothing_to_sync(db, sm)) co_return false;
  const PageGeometry pages = db.pages();
  const uint8_t page_shift = uint8_t(std::countr_zero(pages.size));
  std::vector<uint8_t> stored(pages.size);

  // 1. Data types and lengths go to the box-info list; the stored bytes of changed pages to the undo record.
  // A cached page whose bytes are all stored already is dropped: writing it would dirty a file page (and
  // have the kernel write it back) for nothing. Transactions often write back what they read, e.g. a whole
  // block of which one row changed.
  CacheWritePtrs cache_write;
  uint64_t dropped_bytes = 0;
  {
    auto boxes = co_await db.core().cache().boxes.lock();
    auto [ids, cached_bytes] = co_await pending_boxes(db);
    std::optional<CacheWriteUndo> undo;
    std::vector<uint64_t> unchanged;
    if (!ids.empty() && cached_bytes != 0) {
      uint64_t n = ids.size();
      undo.emplace(cached_bytes + 13 * n + (n + ceil_div(cached_bytes, pages.size)) * 20 + 9);
    }
    for (uint32_t id : ids) {
      auto it = boxes->find(id);
      KDB_CHECK(it != boxes->end(), "box with cache state is not in the box map");
      auto meta = co_await it->second->lock();
      if (!meta->chunks) co_return std::unexpected(removed_box_meta_error());
      if (meta->cache_flags & kCacheTypeCached) {
        auto r = co_await db.core().store_box_info(sm, *meta, meta->cache_data_type);
        if (!r) co_return std::unexpected(r.error());
      }
      bool direct = is_direct_access(meta->cache_data_type);
      if (undo && !(meta->cache_flags & kCacheCreated) && !direct) {
        undo->begin_box(meta->chunks->first_index(), page_shift);
        unchanged.clear();
        for (auto [start, row] : meta->cache_pages.index()) {
          if (start >= meta->storage_len) continue;
          auto old = std::span(stored).first(std::min<uint64_t>(pages.size, meta->storage_len - start));
          sm.read_at(*meta->chunks, start, old);
          // A page cut by the stored length has bytes past it to write, whatever the stored part holds.
          if (!undo->add_page(start, old, meta->cache_pages.view(row)) && old.size() == pages.size) {
            unchanged.push_back(start);
          }
        }
        undo->end_box();
        for (uint64_t start : unchanged) meta->cache_pages.remove(start);
        dropped_bytes += pages.size * unchanged.size();
      }
      // After the capture, so that the undo record holds the bytes of the old layout.
      if (!direct && meta->cache_len != meta->storage_len) {
        auto r = co_await db.core().resize_box_storage(sm, *meta, meta->cache_len);
        if (!r) co_return std::unexpected(r.error());
      }
    }
    boxes.unlock();
    if (undo) {
      auto record = undo->finish();
      auto piece = sm.alloc_backup_piece(record.size());
      if (!piece) co_return std::unexpected(piece.error());
      sm.write_backup(piece->first, 0, record);
      cache_write = {piece->first, record.size()};
    }
  }

  // 2. The stored bytes of the box-info list's changed pages.
  BakPtrs bak;
  {
    auto list = co_await db.core().box_info_lock()->lock();
    if (!list->chunks) co_return std::unexpected(removed_box_meta_error());
    uint64_t old_capacity = list->chunks->capacity();
    if (old_capacity < list->ctx_len) {
      if (auto r = sm.resize_piece(*list->chunks, list->ctx_len); !r) co_return std::unexpected(r.error());
    }
    BoxInfoUndo undo;
    for (auto [start, row] : list->ctx_pages.index()) {
      if (start >= old_capacity) continue;
      auto old = std::span(stored).first(std::min<uint64_t>(pages.size, old_capacity - start));
      sm.read_at(*list->chunks, start, old);
      undo.add_page(start, old, list->ctx_pages.view(row));
    }
    if (!undo.bytes().empty()) {
      auto piece = sm.alloc_backup_piece(undo.bytes().size());
      if (!piece) co_return std::unexpected(piece.error());
      sm.write_backup(piece->first, 0, undo.bytes());
      bak = {piece->first, uint32_t(undo.bytes().size())};
    }
    list->ctx_flags &= ~kCtxTouched;
  }

  // 3. The table changes, logged before anything is overwritten.
  bool tables_changed = sm.table_changes_pending();
  if (tables_changed) {
    auto moved = sm.log_table_changes();
    if (!moved) co_return std::unexpected(moved.error());
    if (*moved) {
      if (auto r = co_await reload_box_parts(db, sm); !r) co_return std::unexpected(r.error());
    }
  } else {
    KDB_CHECK(sm.deferred_free().empty(), "deferred frees without a table change");
  }

  // 4. From here on a crash is repaired by the load.
  {
    auto safe_meta = co_await db.core().safe_meta_lock().lock();
    auto r = safe_meta->write(sm.file(), kSafeMetaPos, {cache_write, bak, sm.head()});
    if (!r) co_return std::unexpected(r.error());
  }

  // 5. The boxes in place, in ascending position order.
  {
    auto boxes = co_await db.core().cache().boxes.lock();
    std::vector<uint32_t> ids = (co_await pending_boxes(db)).first;
    uint64_t written_bytes = 0;
    for (uint32_t id : ids) {
      auto it = boxes->find(id);
      KDB_CHECK(it != boxes->end(), "box with cache state is not in the box map");
      auto meta = co_await it->second->lock();
      if (!is_direct_access(meta->cache_data_type)) {
        write_pages_in_place(sm, *meta->chunks, meta->cache_pages, pages.size, meta->cache_len);
      }
      written_bytes += pages.size * meta->cache_pages.len();
      meta->cache_pages.clear();
      meta->cache_flags = 0;
    }
    auto pending = co_await db.core().cache().pending.lock();
    pending->cached_bytes -= written_bytes + dropped_bytes;
    pending->ids.clear();
    pending->removed_bytes = 0;
  }

  // 6. The box-info list in place.
  {
    auto list = co_await db.core().box_info_lock()->lock();
    write_pages_in_place(sm, *list->chunks, list->ctx_pages, pages.size, list->ctx_len);
    list->ctx_pages.clear();
  }

  // 7. The chunk table in place.
  if (tables_changed) sm.apply_table_changes();

  // 8. The state after the sync becomes current.
  auto safe_meta = co_await db.core().safe_meta_lock().lock();
  if (auto r = safe_meta->write(sm.file(), kSafeMetaPos, {{}, {}, sm.head()}); !r) co_return std::unexpected(r.error());
  co_return true;
}

}  // namespace kdb
