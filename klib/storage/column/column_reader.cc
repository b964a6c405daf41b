/*
 * Decodes row groups on top of the index. read_rows() and lookup() share the index position,
 * group_ and row_, so a lookup moves the walk: the next read_rows() goes on after the group where
 * the lookup stopped.
 */
#include "klib/storage/column/column_reader.h"

#include "klib/storage/column/sorted_delta_list.h"

namespace klib {

ColumnResult<ColumnReader> ColumnReader::open(std::span<const uint8_t> container, size_t columns) {
  auto index = ColumnIndexReader::open(container, columns);
  if (!index) return std::unexpected(std::move(index.error()));
  return ColumnReader(std::move(*index));
}

ColumnResult<void> ColumnReader::load_group(const ColumnItemRef& ref) {
  auto bytes = index_.container().subspan(ref.pos, ref.len);
  auto columns = decode_row_group(ref.rows, index_.columns(), index_.meta().cmp, bytes);
  if (!columns) return std::unexpected(std::move(columns.error()));
  group_ = RowGroup{ref.pos, ref.first_row, ref.rows, std::move(columns->first)};
  row_ = 0;
  return {};
}

ColumnResult<bool> ColumnReader::load_next_row_group() {
  auto ref = index_.next_block();
  if (!ref) return std::unexpected(std::move(ref.error()));
  if (!*ref) {
    group_.reset();
    return false;
  }
  if (auto r = load_group(**ref); !r) return std::unexpected(std::move(r.error()));
  return true;
}

ColumnResult<const RowGroup*> ColumnReader::read_rows() {
  auto more = load_next_row_group();
  if (!more) return std::unexpected(std::move(more.error()));
  return *more ? &*group_ : nullptr;
}

ColumnResult<std::vector<std::string>> ColumnReader::lookup(std::string_view key, size_t column) {
  if (column >= index_.columns()) return std::unexpected(ColumnStorageError::data("No such column"));
  auto ref = index_.seek_block(key, {});
  if (!ref) return std::unexpected(std::move(ref.error()));
  // Repeated lookups that start in the same group skip the decoding.
  if (!group_ || group_->pos != ref->pos) {
    if (auto r = load_group(*ref); !r) return std::unexpected(std::move(r.error()));
  }
  // The empty second key lands at or before the first match. For 丁 in rows 㔾, 一, 丁 it lands on 一,
  // which the loop passes over.
  row_ = group_->seek(key, {}).second;
  std::vector<std::string> found;
  for (;;) {
    for (; row_ < group_->count; ++row_) {
      int c = group_->cell(row_, 0).compare(key);
      // The table is sorted, so the first larger key ends the search.
      if (c > 0) return found;
      if (c == 0) found.emplace_back(group_->cell(row_, column));
    }
    // Matches can run on into the next group; loading it sets row_ back to 0.
    auto more = load_next_row_group();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return found;
  }
}

}  // namespace klib
