#include "kdb/db_structure/db_box_meta.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kdb {

DBBoxMetaData::DBBoxMetaData(ChunkList chunks, uint32_t id, uint64_t len, uint16_t data_type, uint16_t page_size)
    : ctx_pages(page_size),
      ctx_len(len),
      committed_len(len),
      ctx_data_type(data_type),
      cache_pages(page_size),
      chunks(std::move(chunks)),
      storage_len(len),
      data_type(data_type),
      id(id) {}

uint64_t DBBoxMetaData::view_len() const {
  return (cache_flags & kCacheCached) && !is_direct_access(cache_data_type) ? cache_len : storage_len;
}

uint16_t DBBoxMetaData::effective_data_type() const {
  return (cache_flags & kCacheTypeCached) ? cache_data_type : data_type;
}

DBBoxMetaHandle new_box_meta(ChunkList chunks, uint32_t id, uint64_t len, uint16_t data_type, uint16_t page_size,
                             klib::LockRank rank) {
  return std::make_shared<DBBoxMeta>(rank, DBBoxMetaData(std::move(chunks), id, len, data_type, page_size));
}

DBError removed_box_meta_error() { return DBError::owned(DBErrorKind::ErrMsg, "Cannot access on removed db box meta"); }

void read_piece_clipped(const SingleStorageManager& sm, const ChunkList& chunks, uint64_t pos, std::span<uint8_t> out) {
  uint64_t capacity = chunks.capacity();
  if (pos >= capacity) return;
  sm.read_at(chunks, pos, out.first(std::min<uint64_t>(out.size(), capacity - pos)));
}

void zero_piece(SingleStorageManager& sm, const ChunkList& chunks, uint64_t pos, uint64_t len) {
  static constexpr std::array<uint8_t, 4096> kZeros{};
  for (uint64_t done = 0; done < len;) {
    uint64_t n = std::min<uint64_t>(len - done, kZeros.size());
    sm.write_at(chunks, pos + done, std::span(kZeros).first(n));
    done += n;
  }
}

void read_through_pages(klib::RowList& rows, const SingleStorageManager& sm, const ChunkList& chunks,
                        PageGeometry pages, uint64_t pos, std::span<uint8_t> out) {
  copy_held_pages(rows, pages, pos, out,
                  [&](uint64_t at, std::span<uint8_t> dest) { read_piece_clipped(sm, chunks, at, dest); });
}

namespace {

void prefetch_lines(const uint8_t* at, uint64_t len) {
  constexpr uint64_t kLine = 64;
  const auto first = reinterpret_cast<uintptr_t>(at) & ~(kLine - 1);
  for (uintptr_t line = first; line < reinterpret_cast<uintptr_t>(at) + len; line += kLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(line));
  }
}

}  // namespace

void prefetch_through_pages(std::span<const klib::RowList* const> rows, const SingleStorageManager& sm,
                            const ChunkList& chunks, PageGeometry pages, std::span<const uint64_t> positions,
                            uint64_t len) {
  // Two passes: every index slot first, then the rows or mapped bytes the lookups lead to.
  for (const uint64_t pos : positions) {
    for_each_page(pages, pos, len, [&](uint64_t s, uint64_t, uint64_t, uint64_t) {
      for (const klib::RowList* r : rows) r->index().prefetch(s);
    });
  }
  const std::span<const uint8_t> mapped = sm.file().bytes();
  const uint8_t exp = chunks.size_exp();
  for (const uint64_t pos : positions) {
    for_each_page(pages, pos, len, [&](uint64_t s, uint64_t o, uint64_t, uint64_t k) {
      for (const klib::RowList* r : rows) {
        if (auto row = r->index().find(s)) {
          prefetch_lines(r->view(*row).data() + o, k);
          return;
        }
      }
      const uint64_t at = s + o;
      if (exp == 0 || at >= chunks.capacity()) return;
      const uint64_t file_pos = chunks.parts[at >> exp].first + (at & ((uint64_t{1} << exp) - 1));
      if (file_pos < mapped.size()) prefetch_lines(mapped.data() + file_pos, std::min(k, mapped.size() - file_pos));
    });
  }
}

}  // namespace kdb
