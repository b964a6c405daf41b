#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kdb/db_storage/db_error.h"
#include "kdb/db_storage/storage_manager/storage_manager_single.h"

namespace kdb {

// The undo records of a sync: before a byte of a box or of the box-info list is overwritten in place, the
// bytes it replaces are kept in a backup piece, so that a load after a crash can write them back.
//
// Per page only the span from the first to the last changed byte is kept.

// The cache-write undo record: a tag byte, the LEB128 payload length, then one section per box: a 13-byte
// header (first chunk index, log2 page size, length of the entries) and entries of (key, [length], bytes).
// An odd key is a whole page (key >> 1 its index), an even one a byte position followed by a length.
class CacheWriteUndo {
 public:
  // `capacity` bounds the record so that it is allocated once.
  explicit CacheWriteUndo(uint64_t capacity);

  void begin_box(uint32_t first_chunk, uint8_t page_shift);
  // Keeps the stored bytes of page `start` where they differ from `cached` (its first stored.size() bytes);
  // false when they do not differ, so that nothing is kept.
  bool add_page(uint64_t start, std::span<const uint8_t> stored, std::span<const uint8_t> cached);
  void end_box();
  // The record: tag and length placed right before the payload.
  std::span<const uint8_t> finish();

 private:
  std::vector<uint8_t> buf_;
  size_t box_start_ = 0;
  uint8_t page_shift_ = 0;
};

// The box-info undo record: entries of (type 0, LEB128 u32 position, LEB128 u32 length, bytes).
class BoxInfoUndo {
 public:
  void add_page(uint64_t start, std::span<const uint8_t> stored, std::span<const uint8_t> cached);
  const std::vector<uint8_t>& bytes() const { return buf_; }

 private:
  std::vector<uint8_t> buf_;
};

// Writes a cache-write undo record back into the boxes it names, through the chains of the loaded table.
// A damaged record gives `CSSerializeErr` (truncated data, bad varint), `UnmatchedMeta` (unknown tag) or
// `DBDataErr` (a position outside its box's piece); nothing outside the named pieces is written.
DBResult<void> replay_cache_write_undo(SingleStorageManager& sm, std::span<const uint8_t> record);
// Writes a box-info undo record back into the box-info list's piece; errors as above.
DBResult<void> replay_box_info_undo(SingleStorageManager& sm, const ChunkList& list, std::span<const uint8_t> record);

}  // namespace kdb
