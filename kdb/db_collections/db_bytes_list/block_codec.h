#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kdb/db_storage/db_error.h"
#include "klib/utils/array_utils/backward_varint.h"
#include "klib/utils/compact_int/compact_int.h"

namespace kdb {

class BytesListBlock;

// Every number inside a stored block is a backward varint (see klib's backward_varint.h).
inline uint64_t leb(uint64_t x) { return klib::varint_len(x); }

// x * num / den, truncated and saturating at 2^64 - 1: sizes convert between stored and uncompressed
// bytes through the editor's running totals, which may be large. `den` is never 0.
inline uint64_t mul_div(uint64_t x, uint64_t num, uint64_t den) {
  __extension__ using U128 = unsigned __int128;
  U128 q = U128{x} * num / den;
  return q > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(q);
}

// Writes x as a backward varint whose lowest group lands in buf[end - 1]; returns where it starts.
// Fails when the bytes before `end` cannot hold it.
DBResult<size_t> put_varint_backward(std::span<uint8_t> buf, size_t end, uint64_t x);

// Reads the backward varint that ends at the cursor's end; malformed bytes give CompactIntErr.
DBResult<uint64_t> take_varint_backward(klib::BackwardVarintCursor& cursor);

// The chain varint of slot i of a block held in `slots`: twice the next slot's index plus 2 (0 for the
// last slot), plus 1 on the first slot.
uint64_t chain_value(std::span<const uint64_t> slots, size_t i);

// The bytes after the payload of a block's content: the tail area, then the row section.
struct BlockTailLayout {
  uint64_t tail_len = 0;     // L: the whole tail area
  uint64_t listed_room = 0;  // kept only when L >= 3
};

// The length of the row section of `rows` and of the free-segment information of `segs`.
uint64_t row_section_len(const BytesListBlock& block);
uint64_t seg_info_len(const BytesListBlock& block);

// Writes the tail area and the row section of `block` into the last L + row-section bytes of `content`;
// the bytes before the numbers are zeroed. With L below 3 only L itself is kept.
DBResult<void> write_block_tail(std::span<uint8_t> content, const BytesListBlock& block, BlockTailLayout layout);

// Reads the row section and tail area at the end of a block's content into `block` (row set, tail length
// and, when `with_segs`, listed room and free segments); returns the payload length.
DBResult<uint64_t> read_block_tail(std::span<const uint8_t> content, BytesListBlock& block, bool with_segs);

// Gathers a block's content from its slots while they are read one after another: each slot's block-size
// bytes go into `slot_space()`, then `end_slot()` drops the chain varint and names the next slot.
class BlockContentReader {
 public:
  BlockContentReader(std::vector<uint8_t>& buf, uint32_t block_size) : buf_(buf), bs_(block_size) { buf_.clear(); }

  std::span<uint8_t> slot_space();
  DBResult<std::optional<uint64_t>> end_slot();
  // The content gathered so far.
  std::span<uint8_t> content() { return {buf_.data(), off_}; }

 private:
  std::vector<uint8_t>& buf_;
  uint32_t bs_;
  size_t off_ = 0;
};

// Lays a block's content over its slots: `next_slot()` gives the block-size bytes of the next slot with its
// chain varint laid over the content's bytes there, which the following call puts back. The content
// buffer must reach at least one byte past the last slot's bytes.
class BlockSlotWriter {
 public:
  BlockSlotWriter(std::span<uint8_t> content, std::span<const uint64_t> slots, uint32_t block_size)
      : content_(content), slots_(slots), bs_(block_size) {}

  // The slot index and its bytes; none after the last slot.
  std::optional<std::pair<uint64_t, std::span<const uint8_t>>> next_slot();

 private:
  void restore();

  std::span<uint8_t> content_;
  std::span<const uint64_t> slots_;
  uint32_t bs_;
  size_t i_ = 0;
  size_t off_ = 0;
  size_t saved_len_ = 0;
  uint8_t saved_[10] = {};
};

}  // namespace kdb
