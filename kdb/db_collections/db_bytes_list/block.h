#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kdb/db_storage/db_error.h"
#include "klib/utils/array_utils/hybrid_vec.h"
#include "klib/utils/map_utils/fx_hash.h"

namespace kdb {

// A free run of a block's data: position and length.
using FreeSeg = std::pair<uint64_t, uint64_t>;

// One block of a bytes list in memory, uncompressed. Every row of the block holds a run of `data`; the
// runs no row uses are `free_segs`, kept unsorted and never merged (blocks are small and rewritten often).
// Invariants: every free segment lies within the data, rows and free segments do not overlap, and a block
// without rows has no data.
struct BytesListBlock {
  std::vector<uint8_t> data;
  std::vector<FreeSeg> free_segs;
  std::vector<uint8_t> compress_buf;   // scratch: the stored bytes while reading or writing
  std::vector<uint8_t> spare;          // a load decodes over this buffer's bytes (the data of the block before, still
                                       // sized) instead of zero-filled ones, then swaps it in as `data`
  klib::HybridVec<uint64_t, 4> slots;  // data-list slots in chain order; the first is the block id
  std::unordered_set<uint64_t, klib::FxHash64> rows;  // row indexes whose bytes live here
  uint64_t tail_len = 0;                              // tail area length of the stored block
  uint64_t listed_room = 0;                           // key in the free-space map; 0 = not listed
  int64_t room = 0;                                   // estimated free room in uncompressed bytes
  bool loaded = false;
  bool dirty = false;

  // Places the bytes first-fit in a free segment, else at the end; returns their position.
  uint64_t alloc(std::span<const uint8_t> bytes);
  // Takes row r (whose run is pos, len) out of the block; false when it was not in the block.
  DBResult<bool> remove_row(uint64_t r, uint32_t pos, uint32_t len);
  DBResult<void> add_free_seg(uint64_t pos, uint64_t len);
  // The bytes of the run (pos, len).
  DBResult<std::span<const uint8_t>> check_row(uint32_t pos, uint32_t len) const;
  // Recomputes the room from the free segments and the tail area, whose stored bytes count c_total over
  // u_total uncompressed bytes.
  DBResult<void> recount_room(uint64_t c_total, uint64_t u_total);
  // Empties the structure for the next block; the dirty flag stays as it is.
  void reset();
};

}  // namespace kdb
