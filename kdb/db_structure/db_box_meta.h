#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "kdb/db_lock_order.h"
#include "kdb/db_storage/db_error.h"
#include "kdb/db_storage/db_types.h"
#include "kdb/db_storage/storage_manager/storage_manager_single.h"
#include "klib/sync/locks/async_lock.h"
#include "klib/utils/array_utils/row_list.h"

namespace kdb {

// ctx_flags: the holding write transaction's marks.
inline constexpr uint8_t kCtxTouched = 1 << 0;
inline constexpr uint8_t kCtxRemove = 1 << 1;
inline constexpr uint8_t kCtxCreated = 1 << 2;
inline constexpr uint8_t kCtxTypeSet = 1 << 3;
// cache_flags: the write cache's marks.
inline constexpr uint8_t kCacheCached = 1 << 0;
inline constexpr uint8_t kCacheCreated = 1 << 1;
inline constexpr uint8_t kCacheTypeCached = 1 << 2;
inline constexpr uint8_t kCacheRemoved = 1 << 3;

// A box id that has no slot in the box-info list (the list's own box).
inline constexpr uint32_t kNoBoxId = UINT32_MAX;

// The one shared record of an opened box. Transactions use the context section, commits and the sync the
// cache section, the storage steps the storage section; all under the record's lock.
struct DBBoxMetaData {
  DBBoxMetaData(ChunkList chunks, uint32_t id, uint64_t len, uint16_t data_type, uint16_t page_size);

  // context section
  klib::RowList ctx_pages;  // pages written by the holding transaction, keyed by page start
  uint64_t ctx_len = 0;
  uint64_t committed_len = 0;
  uint32_t owner = 0;
  uint16_t ctx_data_type = 0;
  uint8_t ctx_flags = 0;
  // cache section
  klib::RowList cache_pages;  // committed pages not yet synced
  uint64_t cache_len = 0;
  uint16_t cache_data_type = 0;
  uint8_t cache_flags = 0;
  // storage section
  std::optional<ChunkList> chunks;  // absent once the box is removed
  uint64_t storage_len = 0;
  uint16_t data_type = 0;
  uint32_t id = kNoBoxId;

  // The committed length: the cached one while the cache holds state for a box that is not direct-access.
  uint64_t view_len() const;
  uint16_t effective_data_type() const;
  uint64_t capacity() const { return chunks ? chunks->capacity() : 0; }
  bool held_by(uint32_t ctx_id) const { return (ctx_flags & kCtxTouched) && owner == ctx_id; }
};

using DBBoxMeta = klib::AsyncLock<DBBoxMetaData>;
using DBBoxMetaHandle = std::shared_ptr<DBBoxMeta>;

// A box's record; the box-info list's own record ranks as `kRankBoxInfoList`.
DBBoxMetaHandle new_box_meta(ChunkList chunks, uint32_t id, uint64_t len, uint16_t data_type, uint16_t page_size,
                             klib::LockRank rank = kRankBoxRecord);

// "Cannot access on removed db box meta": every path that needs the storage of a removed box.
DBError removed_box_meta_error();

// The page geometry of the write cache: pages of p bytes, p a power of two.
struct PageGeometry {
  uint64_t size;
  uint64_t start(uint64_t pos) const { return pos & ~(size - 1); }
  uint64_t offset(uint64_t pos) const { return pos & (size - 1); }
};

// Walks [pos, pos + len) page by page: visit(page start, offset in page, offset in range, byte count).
template <class Visit>
void for_each_page(PageGeometry pages, uint64_t pos, uint64_t len, Visit&& visit) {
  uint64_t done = 0;
  while (done < len) {
    uint64_t x = pos + done;
    uint64_t o = pages.offset(x);
    uint64_t k = std::min(len - done, pages.size - o);
    visit(pages.start(x), o, done, k);
    done += k;
  }
}

// Copies into `out` the bytes of [pos, pos + out.size()) that `rows` holds and hands each run of bytes it does
// not hold to fill(position, part of `out`), in order. Whole runs, not pages: a read of many pages makes one
// call to fill per gap and one copy per stretch of rows that lie one after another.
template <class Fill>
void copy_held_pages(const klib::RowList& rows, PageGeometry pages, uint64_t pos, std::span<uint8_t> out, Fill&& fill) {
  uint64_t run_at = 0;
  uint64_t run_len = 0;
  const uint8_t* run_src = nullptr;  // the run's held bytes; null for a run that `rows` does not hold
  auto finish_run = [&] {
    if (run_len == 0) return;
    if (run_src) {
      std::memcpy(out.data() + run_at, run_src, run_len);
    } else {
      fill(pos + run_at, out.subspan(run_at, run_len));
    }
  };
  for_each_page(pages, pos, out.size(), [&](uint64_t s, uint64_t o, uint64_t done, uint64_t k) {
    const uint8_t* src = nullptr;
    if (auto row = rows.index().find(s)) src = rows.view(*row).data() + o;
    // A held page continues a held run whose bytes it follows in memory; a missing page, a missing run.
    const bool continues = run_len != 0 && (src ? run_src != nullptr && src == run_src + run_len : run_src == nullptr);
    if (!continues) {
      finish_run();
      run_at = done;
      run_len = 0;
      run_src = src;
    }
    run_len += k;
  });
  finish_run();
}

// Reads what a page cache does not hold straight from the piece, never past its capacity: bytes at or
// beyond it keep what the caller put there.
void read_piece_clipped(const SingleStorageManager& sm, const ChunkList& chunks, uint64_t pos, std::span<uint8_t> out);

// Writes zeros over [pos, pos + len) of a piece, which must lie within its capacity. New and grown pieces
// are cleared this way, so that a box never shows what an earlier owner of its chunks left there.
void zero_piece(SingleStorageManager& sm, const ChunkList& chunks, uint64_t pos, uint64_t len);

// Reads [pos, pos + out.size()) page by page: from `rows` where they hold the page, else from the piece.
void read_through_pages(klib::RowList& rows, const SingleStorageManager& sm, const ChunkList& chunks,
                        PageGeometry pages, uint64_t pos, std::span<uint8_t> out);

// Starts loading the bytes that reads of [pos, pos + len) at each of `positions` will copy: from the first of
// `rows` that holds a page, else from the piece's bytes in the file's mapping. Reads and changes nothing: a
// reader about to read several ranges one after another calls it first, so that their cache misses overlap
// instead of following each other.
void prefetch_through_pages(std::span<const klib::RowList* const> rows, const SingleStorageManager& sm,
                            const ChunkList& chunks, PageGeometry pages, std::span<const uint64_t> positions,
                            uint64_t len);

}  // namespace kdb
