/*
 * Turns a table of strings into one byte buffer: compressed row groups first, then index levels
 * from the bottom one up to a single root part, then a meta document followed by its length.
 * write_column_storage checks the input, writes the groups and keeps one IndexItem for each, then
 * folds the items into parts level by level. Cell values and the first values in the index both
 * pass through write_sorted_bytes_column, and number lists through write_block. Everything is
 * appended to the same vector, whose size supplies the offsets, so the order of the appends is
 * part of the format.
 */
#include "tools/column_storage/column_storage_writer.h"

#include <fmt/format.h>

#include "klib/compression/compression.h"
#include "klib/serialize/value_codec/value_codec.h"
#include "klib/utils/compact_int/compact_int.h"
#include "tools/column_storage/num_compactor_writer.h"

namespace tools {
namespace {

using klib::CompressMethod;

// A self-compressed block: inline for code 0, otherwise a LEB128 length and the compressed bytes.
std::expected<void, std::string> write_block(const klib::CompressConfig& cfg, std::span<const uint8_t> content,
                                             std::vector<uint8_t>& out) {
  // No length is stored here, so the content must show its own end. The number lists do, once the
  // item count is known; raw string bytes do not.
  if (cfg.ty == CompressMethod::Stored) {
    out.insert(out.end(), content.begin(), content.end());
    return {};
  }
  std::vector<uint8_t> packed;
  if (auto r = klib::compress(cfg.ty, cfg.level, content, packed); !r) return std::unexpected(r.error().text);
  klib::write_varint(packed.size(), out);
  out.insert(out.end(), packed.begin(), packed.end());
  return {};
}

// One index item: a range of the area below (a row group, or a part of the level below) and its rows.
struct IndexItem {
  // Byte offsets, end exclusive: from the container's start for a row group, from the start of its
  // own level for an index part.
  uint64_t begin;
  uint64_t end;
  // Row numbers count from the start of the whole table at every level; end_row is exclusive.
  uint32_t first_row;
  uint32_t end_row;
  // The cells of row first_row, one per column.
  std::vector<std::string> first_values;
};

// Writes the item count, one front-coded list of first values per column, then a block with byte
// offsets and row numbers. Neighbouring ranges touch, so N items need only N+1 boundaries: ranges
// 0-40 and 40-70 are stored as 0, 40, 70.
std::expected<void, std::string> write_part(std::span<const IndexItem> items, size_t columns,
                                            const klib::ColumnCompressConfig& cfg, std::vector<uint8_t>& out) {
  klib::write_varint(items.size(), out);
  for (size_t c = 0; c < columns; ++c) {
    std::vector<std::string> firsts;
    for (const auto& item : items) firsts.push_back(item.first_values[c]);
    if (auto r = write_sorted_bytes_column(firsts, cfg, out); !r) return r;
  }
  std::vector<uint32_t> offsets, rows;
  for (const auto& item : items) {
    // Narrowing before the size check is harmless: offsets never exceed the size of `out`, and
    // write_column_storage refuses a result beyond 32 bits.
    offsets.push_back(static_cast<uint32_t>(item.begin));
    rows.push_back(item.first_row);
  }
  // The closing boundary. An empty part still gets a single 0 in both lists, because
  // encode_sorted_u32 reads its first value unconditionally.
  offsets.push_back(items.empty() ? 0 : static_cast<uint32_t>(items.back().end));
  rows.push_back(items.empty() ? 0 : items.back().end_row);
  std::vector<uint8_t> numbers;
  encode_sorted_u32(offsets, numbers);
  encode_sorted_u32(rows, numbers);
  return write_block(cfg.num_compress, numbers, out);
}

}  // namespace

// Splits each item into the length of the prefix shared with the item before it and the remaining
// bytes. "hua", "huai", "huo" give prefixes 0, 3, 2, suffix lengths 3, 1, 1 and the data "huaio".
// Order is not checked: unsorted items are encoded correctly too, they just share less.
std::expected<void, std::string> write_sorted_bytes_column(std::span<const std::string> items,
                                                           const klib::ColumnCompressConfig& cfg,
                                                           std::vector<uint8_t>& out) {
  std::vector<uint32_t> prefixes, suffixes;
  std::vector<uint8_t> data;
  std::string_view prev;
  for (const auto& item : items) {
    // Refused before anything is appended, so `out` is unchanged on this error.
    if (item.size() > 0xFFFF) return std::unexpected(fmt::format("item of {} bytes is too long", item.size()));
    size_t p = 0;
    while (p < prev.size() && p < item.size() && prev[p] == item[p]) ++p;
    prefixes.push_back(static_cast<uint32_t>(p));
    suffixes.push_back(static_cast<uint32_t>(item.size() - p));
    data.insert(data.end(), item.begin() + static_cast<ptrdiff_t>(p), item.end());
    prev = item;
  }
  std::vector<uint8_t> numbers;
  encode_no_order_u32(prefixes, numbers);
  encode_no_order_u32(suffixes, numbers);
  if (auto r = write_block(cfg.num_compress, numbers, out); !r) return r;
  // Unlike write_block, uncompressed string data gets a length in front.
  if (cfg.compress.ty == CompressMethod::Stored) {
    klib::write_varint(data.size(), out);
    out.insert(out.end(), data.begin(), data.end());
    return {};
  }
  return write_block(cfg.compress, data, out);
}

std::expected<std::vector<uint8_t>, std::string> write_column_storage(const std::vector<std::vector<std::string>>& rows,
                                                                      size_t columns,
                                                                      const ColumnStorageOptions& options) {
  if (columns == 0) return std::unexpected("a table needs at least one column");
  // Zero would also keep the row loop below from advancing.
  if (options.rows_per_group == 0 || options.rows_per_group > klib::kMaxColumnBlockRows) {
    return std::unexpected("rows per group out of range");
  }
  // With one item per part a level would have as many parts as items, and the loop up to the root
  // would never end.
  if (options.items_per_part < 2 || options.items_per_part > klib::kMaxColumnBlockRows) {
    return std::unexpected("items per part out of range");
  }
  if (rows.size() > UINT32_MAX) return std::unexpected("too many rows");
  for (const auto& row : rows) {
    if (row.size() != columns) return std::unexpected(fmt::format("a row has {} columns, not {}", row.size(), columns));
  }

  std::vector<uint8_t> out;
  std::vector<IndexItem> items;
  // 300 rows at 128 per group give rows 0-128, 128-256 and 256-300. An empty table gives no group.
  for (size_t start = 0; start < rows.size(); start += options.rows_per_group) {
    size_t end = std::min(rows.size(), start + options.rows_per_group);
    IndexItem item{out.size(), 0, static_cast<uint32_t>(start), static_cast<uint32_t>(end), rows[start]};
    // Front coding starts afresh for every column of every group, so no group depends on the bytes
    // of another.
    for (size_t c = 0; c < columns; ++c) {
      std::vector<std::string> values;
      for (size_t r = start; r < end; ++r) values.push_back(rows[r][c]);
      if (auto w = write_sorted_bytes_column(values, options.cmp, out); !w) return std::unexpected(w.error());
    }
    item.end = out.size();
    items.push_back(std::move(item));
  }

  // At this point out.size() is the length of all row groups, which is also where the index
  // begins.
  klib::ColumnIndexMeta meta{options.cmp, out.size(), {}};
  // Each level's parts become the items of the level above, until one part (the root) is left.
  do {
    uint64_t level_start = out.size();
    std::vector<IndexItem> parts;
    // The second condition runs the body once for an empty table, so that it still gets a root
    // part.
    for (size_t i = 0; i < items.size() || parts.empty(); i += options.items_per_part) {
      auto chunk = std::span(items).subspan(std::min(i, items.size()));
      chunk = chunk.first(std::min<size_t>(chunk.size(), options.items_per_part));
      IndexItem part{out.size() - level_start, 0, chunk.empty() ? 0 : chunk.front().first_row,
                     chunk.empty() ? 0 : chunk.back().end_row,
                     chunk.empty() ? std::vector<std::string>(columns) : chunk.front().first_values};
      if (auto w = write_part(chunk, columns, options.cmp, out); !w) return std::unexpected(w.error());
      part.end = out.size() - level_start;
      parts.push_back(std::move(part));
    }
    // Lengths are listed from the bottom level to the root. Ten groups at four per part give three
    // parts, then one root, so two lengths.
    meta.index_lens.push_back(static_cast<uint32_t>(out.size() - level_start));
    items = std::move(parts);
  } while (items.size() > 1);
  if (out.size() > UINT32_MAX) return std::unexpected("table too large: offsets take 32 bits");

  std::vector<uint8_t> stored;
  // The method is fixed rather than taken from options.cmp, because cmp is itself stored inside
  // this document.
  if (auto r = klib::compress(CompressMethod::Lz4Block, 0, klib::encode_value_document(meta), stored); !r) {
    return std::unexpected(r.error().text);
  }
  out.insert(out.end(), stored.begin(), stored.end());
  // The length comes last, so a reader can start at the end of the container and step back to the
  // meta document.
  klib::write_varint_backward(stored.size(), out);
  return out;
}

}  // namespace tools
