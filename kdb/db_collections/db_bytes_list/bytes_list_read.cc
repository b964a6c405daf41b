/*
 * Completes and checks blocks read from storage. While load_block follows a slot chain, each slot
 * number is checked before it is read; the gathered content is then split into tail and payload,
 * decompressed if need be, and marked loaded. The iterator takes its block rows from the result,
 * after matching the block against the row's index entry.
 */
#include "kdb/db_collections/db_bytes_list/bytes_list_read.h"

#include <algorithm>

namespace kdb {

namespace bytes_list_detail {

DBResult<void> check_chain_slot(const BytesListBlock& block, uint64_t s, uint64_t slot_count) {
  if (s >= slot_count) return std::unexpected(data_err("BytesList blk slot out of range"));
  auto chain = block.slots.as_slice();
  if (std::find(chain.begin(), chain.end(), s) != chain.end()) {
    return std::unexpected(data_err("BytesList blk slot chain cycle"));
  }
  return {};
}

DBResult<void> finish_block(BytesListBlock& block, const BLInfo& info, std::optional<BytesListTotals> totals) {
  bool stored = info.config.method == klib::CompressMethod::Stored;
  std::vector<uint8_t>& content = stored ? block.data : block.compress_buf;
  auto payload_len = read_block_tail(content, block, totals.has_value());
  if (!payload_len) return std::unexpected(std::move(payload_len.error()));
  // The tail has been parsed by now and must be cut off, since the decompressor is to see the
  // payload only.
  content.resize(*payload_len);
  if (!stored) {
    block.spare.reserve(std::max<uint64_t>(info.config.block_size, 2 * *payload_len));
    // Rows are addressed by 32-bit positions, so no block of this list decodes to more; the block size is
    // no bound, as a row longer than a block stays whole in one block.
    if (auto r = klib::decompress_over(info.config.method, content, block.spare, UINT32_MAX); !r) {
      if (r.error().kind == klib::IoError::Kind::TooLarge)
        return std::unexpected(data_err("BytesList blk data over 32-bit range"));
      return std::unexpected(DBError::io(std::move(r.error())));
    }
    // The decoded rows become the data, and the old data buffer stays in spare for reuse.
    block.data.swap(block.spare);
  }
  if (block.data.size() > UINT32_MAX) return std::unexpected(data_err("BytesList blk data over 32-bit range"));
  if (totals) {
    for (const auto& [pos, len] : block.free_segs) {
      // Testing pos first keeps the subtraction from wrapping. With 100 bytes of data, a segment
      // at 90 may be 10 long but not 11.
      if (pos > block.data.size() || len > block.data.size() - pos) {
        return std::unexpected(data_err("BytesList blk free_seg info error"));
      }
    }
    if (auto r = block.recount_room(totals->c, totals->u); !r) return r;
  }
  // Set last, so a block that fails any check above is not marked as loaded here.
  block.loaded = true;
  return {};
}

}  // namespace bytes_list_detail

DBResult<BytesListIter::Item> BytesListIter::block_row(uint64_t r, const BlockRowInfo& row) const {
  // A block is known by the first slot of its chain. This catches a pending row whose index entry
  // names a block other than the one that listed it.
  if (block_.slots.empty() || block_.slots[0] != row.block_id) {
    return std::unexpected(data_err("BytesList blk idxs row info not match"));
  }
  auto bytes = block_.check_row(row.pos, row.len);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Item{std::pair{r, *bytes}};
}

}  // namespace kdb
