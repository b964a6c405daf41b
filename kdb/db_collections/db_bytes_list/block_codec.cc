#include "kdb/db_collections/db_bytes_list/block_codec.h"

#include <fmt/format.h>

#include <algorithm>

#include "kdb/db_collections/db_bytes_list/block.h"

namespace kdb {

namespace {

DBError compact_int_error(klib::BackwardVarintError e) {
  using Kind = klib::CompactIntError::Kind;
  return DBError::compact_int(e == klib::BackwardVarintError::kUnexpectedEnd ? Kind::VarintReadUnexpectedEnd
                                                                             : Kind::VarintIllegalData);
}

}  // namespace

DBResult<size_t> put_varint_backward(std::span<uint8_t> buf, size_t end, uint64_t x) {
  size_t n = leb(x);
  if (end > buf.size() || n > end) {
    return std::unexpected(DBError::compact_int(klib::CompactIntError::Kind::VarintWriteUnexpectedEnd));
  }
  // Group j (lowest first) sits at end - 1 - j; all but the most significant group carry bit 7.
  for (size_t j = 0; j < n; ++j, x >>= 7) {
    buf[end - 1 - j] = static_cast<uint8_t>((x & 0x7F) | (j + 1 < n ? 0x80 : 0));
  }
  return end - n;
}

DBResult<uint64_t> take_varint_backward(klib::BackwardVarintCursor& cursor) {
  auto v = klib::read_varint_backward(cursor);
  if (!v) return std::unexpected(compact_int_error(v.error()));
  return v->value;
}

uint64_t chain_value(std::span<const uint64_t> slots, size_t i) {
  uint64_t next = i + 1 < slots.size() ? 2 * slots[i + 1] + 2 : 0;
  return next + (i == 0 ? 1 : 0);
}

uint64_t row_section_len(const BytesListBlock& block) {
  uint64_t n = leb(block.rows.size());
  for (uint64_t r : block.rows) n += leb(r);
  return n;
}

uint64_t seg_info_len(const BytesListBlock& block) {
  uint64_t n = leb(block.free_segs.size());
  for (const auto& [pos, len] : block.free_segs) n += leb(pos) + leb(len);
  return n;
}

DBResult<void> write_block_tail(std::span<uint8_t> content, const BytesListBlock& block, BlockTailLayout layout) {
  uint64_t ids_len = row_section_len(block);
  if (layout.tail_len > content.size() || ids_len > content.size() - layout.tail_len) {
    return std::unexpected(DBError::compact_int(klib::CompactIntError::Kind::VarintWriteUnexpectedEnd));
  }
  // Only the tail area and the row section are written; a number that does not fit fails before it
  // could reach into the payload.
  auto area = content.subspan(content.size() - ids_len - layout.tail_len);
  std::fill(area.begin(), area.end(), 0);
  size_t end = area.size();
  auto put = [&](uint64_t x) -> DBResult<void> {
    auto start = put_varint_backward(area, end, x);
    if (!start) return std::unexpected(std::move(start.error()));
    end = *start;
    return {};
  };
  // Row section: the count at the very end, the row indexes before it.
  if (auto r = put(block.rows.size()); !r) return r;
  for (uint64_t row : block.rows) {
    if (auto r = put(row); !r) return r;
  }
  // Tail area, from its end: its length, then (from 3 bytes on) the listed room and the free segments.
  if (auto r = put(layout.tail_len); !r) return r;
  if (layout.tail_len >= 3) {
    if (auto r = put(layout.listed_room); !r) return r;
    if (auto r = put(block.free_segs.size()); !r) return r;
    for (const auto& [pos, len] : block.free_segs) {
      if (auto r = put(pos); !r) return r;
      if (auto r = put(len); !r) return r;
    }
  }
  return {};
}

DBResult<uint64_t> read_block_tail(std::span<const uint8_t> content, BytesListBlock& block, bool with_segs) {
  klib::BackwardVarintCursor cursor(content);
  auto n = take_varint_backward(cursor);
  if (!n) return std::unexpected(std::move(n.error()));
  // Every row index takes at least one byte, so the stored count cannot ask for more room than that.
  block.rows.reserve(std::min<uint64_t>(*n, content.size()));
  for (uint64_t i = 0; i < *n; ++i) {
    auto r = take_varint_backward(cursor);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!block.rows.insert(*r).second) {
      return std::unexpected(
          DBError::owned(DBErrorKind::DBDataErr, fmt::format("BytesList blk idxs duplicate: {}", *r)));
    }
  }
  uint64_t ids_len = cursor.consumed;
  auto tail_len = take_varint_backward(cursor);
  if (!tail_len) return std::unexpected(std::move(tail_len.error()));
  block.tail_len = *tail_len;
  if (*tail_len >= 3 && with_segs) {
    auto listed = take_varint_backward(cursor);
    if (!listed) return std::unexpected(std::move(listed.error()));
    block.listed_room = *listed;
    auto k = take_varint_backward(cursor);
    if (!k) return std::unexpected(std::move(k.error()));
    for (uint64_t i = 0; i < *k; ++i) {
      auto pos = take_varint_backward(cursor);
      if (!pos) return std::unexpected(std::move(pos.error()));
      auto len = take_varint_backward(cursor);
      if (!len) return std::unexpected(std::move(len.error()));
      block.free_segs.emplace_back(*pos, *len);
    }
  }
  // The tail area must hold every number read from it and fit in the content with the row section.
  uint64_t tail = *tail_len;
  if (tail > content.size() - ids_len || ids_len + tail < cursor.consumed) {
    return std::unexpected(DBError::owned(DBErrorKind::DBDataErr, "Wrong bytes list free len info"));
  }
  return content.size() - ids_len - tail;
}

std::span<uint8_t> BlockContentReader::slot_space() {
  buf_.resize(off_ + bs_ + 1);
  return {buf_.data() + off_, size_t{bs_} + 1};
}

DBResult<std::optional<uint64_t>> BlockContentReader::end_slot() {
  klib::BackwardVarintCursor cursor(std::span<const uint8_t>(buf_.data() + off_, bs_));
  auto v = take_varint_backward(cursor);
  if (!v) return std::unexpected(std::move(v.error()));
  off_ += bs_ - cursor.consumed;
  buf_.resize(off_);
  if (*v < 2) return std::optional<uint64_t>{};
  return std::optional<uint64_t>{*v / 2 - 1};
}

std::optional<std::pair<uint64_t, std::span<const uint8_t>>> BlockSlotWriter::next_slot() {
  restore();
  if (i_ == slots_.size()) return std::nullopt;
  uint64_t c = chain_value(slots_, i_);
  size_t end = off_ + bs_;
  saved_len_ = leb(c);
  std::copy_n(content_.begin() + static_cast<ptrdiff_t>(end - saved_len_), saved_len_, saved_);
  (void)put_varint_backward(content_, end, c);  // the chain varint fits: it replaces bytes of the slot itself
  return std::pair{slots_[i_], std::span<const uint8_t>(content_.data() + off_, bs_)};
}

void BlockSlotWriter::restore() {
  if (saved_len_ == 0) return;
  size_t end = off_ + bs_;
  std::copy_n(saved_, saved_len_, content_.begin() + static_cast<ptrdiff_t>(end - saved_len_));
  off_ = end - saved_len_;
  saved_len_ = 0;
  ++i_;
}

}  // namespace kdb
