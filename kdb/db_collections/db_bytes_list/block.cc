#include "kdb/db_collections/db_bytes_list/block.h"

#include <algorithm>

#include "kdb/db_collections/db_bytes_list/block_codec.h"

namespace kdb {

namespace {

DBError overceed_error() { return DBError(DBErrorKind::InvalidParam, "BytesList free seg overceed data range"); }

}  // namespace

uint64_t BytesListBlock::alloc(std::span<const uint8_t> bytes) {
  dirty = true;
  uint64_t n = bytes.size();
  auto fit = std::find_if(free_segs.begin(), free_segs.end(), [n](const FreeSeg& s) { return s.second >= n; });
  if (fit == free_segs.end()) {
    uint64_t p = data.size();
    data.insert(data.end(), bytes.begin(), bytes.end());
    return p;
  }
  uint64_t p = fit->first;
  if (fit->second > n) {
    fit->first += n;
    fit->second -= n;
  } else {
    *fit = free_segs.back();
    free_segs.pop_back();
  }
  if (p == data.size()) {
    data.insert(data.end(), bytes.begin(), bytes.end());
  } else {
    // A segment that runs past the end of the data cannot arise from the block's own operations, but
    // stored segments are only checked against the data's length, not against each other.
    if (p + n > data.size()) data.resize(p + n);
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<ptrdiff_t>(p));
  }
  return p;
}

DBResult<bool> BytesListBlock::remove_row(uint64_t r, uint32_t pos, uint32_t len) {
  if (rows.erase(r) == 0) return false;
  uint64_t p = pos;
  uint64_t n = len;
  if (rows.empty()) {
    data.clear();
    free_segs.clear();
  } else if (p + n == data.size()) {
    data.resize(p);
  } else if (p + n > data.size()) {
    return std::unexpected(overceed_error());
  } else {
    free_segs.emplace_back(p, n);
  }
  room += static_cast<int64_t>(leb(r) + n);
  dirty = true;
  return true;
}

DBResult<void> BytesListBlock::add_free_seg(uint64_t pos, uint64_t len) {
  if (pos > data.size() || len > data.size() - pos) return std::unexpected(overceed_error());
  free_segs.emplace_back(pos, len);
  return {};
}

DBResult<std::span<const uint8_t>> BytesListBlock::check_row(uint32_t pos, uint32_t len) const {
  if (uint64_t{pos} + len > data.size()) {
    return std::unexpected(DBError::owned(DBErrorKind::DBDataErr, "BytesList row info overceed blk data range"));
  }
  return std::span<const uint8_t>(data).subspan(pos, len);
}

DBResult<void> BytesListBlock::recount_room(uint64_t c_total, uint64_t u_total) {
  uint64_t f = 0;
  for (const auto& seg : free_segs) {
    // Compared before adding, so that huge stored lengths cannot wrap the sum.
    if (seg.second > data.size() - f)
      return std::unexpected(DBError::owned(DBErrorKind::DBDataErr, "BytesList blk free_seg info error"));
    f += seg.second;
  }
  // Without a learnt ratio the tail's stored bytes count one to one.
  uint64_t tail_room = c_total == 0 ? tail_len : mul_div(tail_len, u_total, c_total);
  room = static_cast<int64_t>(f + tail_room);
  return {};
}

void BytesListBlock::reset() {
  data.clear();
  free_segs.clear();
  compress_buf.clear();
  slots.clear();
  rows.clear();
  tail_len = 0;
  listed_room = 0;
  room = 0;
  loaded = false;
}

}  // namespace kdb
