/*
 * Builds and replays undo records: the old bytes of changed pages are kept so that they can be put
 * back. Recording appends to one growing buffer. Opening a box leaves room for its header, its
 * pages are compared with their cached versions, and closing it fills in the section length, which
 * is not known earlier; the record's own head is filled in last. Replay walks the same layout in
 * order, passing each entry through one shared bounds check before it is written. The first error
 * stops replay, and entries written before it stay written.
 */
#include "kdb/db_storage/undo_record.h"

#include <fmt/format.h>

#include <cstring>
#include <optional>

#include "kdb/db_storage/byte_reader.h"
#include "kdb/db_utils/fatal.h"
#include "kdb/db_utils/le.h"
#include "klib/utils/compact_int/compact_int.h"

namespace kdb {

namespace {

// A u32 first chunk index, a u8 page shift and a u64 entries length: 4 + 1 + 8 bytes. Replay reads
// these fields one by one, so the two must change together.
constexpr size_t kBoxHeader = 13;
// Room left before the payload for the tag and the LEB128 of a u64 length.
constexpr size_t kRecordHead = 9;

struct Span {
  size_t first;
  size_t len;
};

// The first and last bytes at which two equally long ranges differ: 64-byte blocks from the front, then
// the common suffix from the back.
std::optional<Span> changed_span(std::span<const uint8_t> stored, std::span<const uint8_t> cached) {
  // Only the size of `stored` is used, so `cached` must be as long. For a 128-byte page changed at
  // bytes 70 and 72, the first block matches, `first` steps from 64 to 70, `last` comes back from
  // 127 to 72, and the result is {70, 3}.
  size_t n = stored.size();
  size_t first = 0;
  while (first + 64 <= n && std::memcmp(stored.data() + first, cached.data() + first, 64) == 0) first += 64;
  while (first < n && stored[first] == cached[first]) ++first;
  if (first == n) return std::nullopt;
  // The ranges are known to differ at `first`, so the backward scan stops there at the latest and
  // needs no bounds check.
  size_t last = n - 1;
  while (stored[last] == cached[last]) --last;
  return Span{first, last - first + 1};
}

void append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Writes `bytes` at `pos` of a piece after checking that they lie within it.
DBResult<void> write_back(SingleStorageManager& sm, const ChunkList& chunks, uint64_t pos,
                          std::span<const uint8_t> bytes) {
  // Subtracting after the first test avoids the wraparound that `pos + bytes.size()` could have
  // for a damaged position near the u64 limit.
  if (pos > chunks.capacity() || bytes.size() > chunks.capacity() - pos) {
    return std::unexpected(chunk_data_err("undo record writes outside its piece"));
  }
  sm.write_at(chunks, pos, bytes);
  return {};
}

DBResult<void> replay_box_section(SingleStorageManager& sm, uint32_t first, uint8_t shift,
                                  std::span<const uint8_t> entries) {
  auto chunks = sm.piece_chunks(first);
  if (!chunks) return std::unexpected(chunks.error());
  ByteReader in(entries);
  while (!in.empty()) {
    auto key = in.varint_u64();
    if (!key) return std::unexpected(key.error());
    uint64_t pos, len;
    if (*key & 1) {
      // Bounding the page index first keeps the left shift below from overflowing. An index equal
      // to the page count still passes here and is refused by write_back, once its bytes have been
      // read.
      if (shift >= 32 || (*key >> 1) > (chunks->capacity() >> shift)) {
        return std::unexpected(chunk_data_err("undo record writes outside its piece"));
      }
      pos = (*key >> 1) << shift;
      len = uint64_t(1) << shift;
    } else {
      auto n = in.varint_u64();
      if (!n) return std::unexpected(n.error());
      pos = *key >> 1;
      len = *n;
    }
    auto bytes = in.bytes(len, "u8");
    if (!bytes) return std::unexpected(bytes.error());
    if (auto r = write_back(sm, *chunks, pos, *bytes); !r) return r;
  }
  return {};
}

}  // namespace

CacheWriteUndo::CacheWriteUndo(uint64_t capacity) : buf_(kRecordHead) { buf_.reserve(capacity); }

void CacheWriteUndo::begin_box(uint32_t first_chunk, uint8_t page_shift) {
  // Kept as an offset because appending entries may reallocate the buffer. The length in header
  // bytes 5 to 12 stays zero until end_box.
  box_start_ = buf_.size();
  page_shift_ = page_shift;
  buf_.resize(buf_.size() + kBoxHeader);
  store_le(&buf_[box_start_], first_chunk);
  buf_[box_start_ + 4] = page_shift;
}

bool CacheWriteUndo::add_page(uint64_t start, std::span<const uint8_t> stored, std::span<const uint8_t> cached) {
  auto span = changed_span(stored, cached.first(stored.size()));
  if (!span) return false;
  uint64_t page_size = uint64_t(1) << page_shift_;
  // A stored range shorter than a page takes the position form even when all of it changed, since
  // its span cannot reach `page_size`.
  if (span->first == 0 && span->len == page_size) {
    // `start` must lie on a page boundary, as the shift drops its low bits. With 128-byte pages,
    // start 384 is page 3 and gives key 7.
    klib::write_varint((start >> page_shift_) * 2 + 1, buf_);
  } else {
    klib::write_varint((start + span->first) * 2, buf_);
    klib::write_varint(span->len, buf_);
  }
  append(buf_, stored.subspan(span->first, span->len));
  return true;
}

void CacheWriteUndo::end_box() { store_le(&buf_[box_start_ + 5], uint64_t(buf_.size() - box_start_ - kBoxHeader)); }

std::span<const uint8_t> CacheWriteUndo::finish() {
  uint64_t payload = buf_.size() - kRecordHead;
  std::vector<uint8_t> len;
  klib::write_varint(payload, len);
  // The head is right-aligned against the payload at offset 9. A payload of 200 bytes has a
  // two-byte length, so the tag goes to offset 6 and the length to 7 and 8. The returned view
  // points into `buf_` and lives no longer than its contents.
  size_t start = kRecordHead - 1 - len.size();
  buf_[start] = 0;
  std::memcpy(&buf_[start + 1], len.data(), len.size());
  return std::span(buf_).subspan(start);
}

void BoxInfoUndo::add_page(uint64_t start, std::span<const uint8_t> stored, std::span<const uint8_t> cached) {
  auto span = changed_span(stored, cached.first(stored.size()));
  if (!span) return;
  buf_.push_back(0);
  klib::write_varint(start + span->first, buf_);
  klib::write_varint(span->len, buf_);
  append(buf_, stored.subspan(span->first, span->len));
}

DBResult<void> replay_cache_write_undo(SingleStorageManager& sm, std::span<const uint8_t> record) {
  ByteReader in(record);
  auto tag = in.fixed<uint8_t>("u8");
  if (!tag) return std::unexpected(tag.error());
  if (*tag != 0) {
    return std::unexpected(
        DBError::owned(DBErrorKind::UnmatchedMeta, fmt::format("Unknown BakChunkType of DBCacheWrite: {}", *tag)));
  }
  auto len = in.varint_u64();
  if (!len) return std::unexpected(len.error());
  // Bytes of `record` after the payload are ignored.
  auto payload = in.bytes(*len, "u8");
  if (!payload) return std::unexpected(payload.error());
  ByteReader boxes(*payload);
  while (!boxes.empty()) {
    auto first = boxes.fixed<uint32_t>("u32");
    if (!first) return std::unexpected(first.error());
    auto shift = boxes.fixed<uint8_t>("u8");
    if (!shift) return std::unexpected(shift.error());
    auto entries_len = boxes.fixed<uint64_t>("u64");
    if (!entries_len) return std::unexpected(entries_len.error());
    auto entries = boxes.bytes(*entries_len, "u8");
    if (!entries) return std::unexpected(entries.error());
    if (auto r = replay_box_section(sm, *first, *shift, *entries); !r) return r;
  }
  return {};
}

DBResult<void> replay_box_info_undo(SingleStorageManager& sm, const ChunkList& list, std::span<const uint8_t> record) {
  ByteReader in(record);
  // There is no overall tag or length here, so the end of `record` is what ends the entries.
  while (!in.empty()) {
    auto type = in.fixed<uint8_t>("u8");
    if (!type) return std::unexpected(type.error());
    if (*type != 0) {
      return std::unexpected(
          DBError::owned(DBErrorKind::UnmatchedMeta, fmt::format("Unknown BakPieceType: {}", *type)));
    }
    auto pos = in.varint_u32();
    if (!pos) return std::unexpected(pos.error());
    auto len = in.varint_u32();
    if (!len) return std::unexpected(len.error());
    auto bytes = in.bytes(*len, "u8");
    if (!bytes) return std::unexpected(bytes.error());
    if (auto r = write_back(sm, list, *pos, *bytes); !r) return r;
  }
  return {};
}

}  // namespace kdb
