#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klib/common_storage/common_storage.h"
#include "klib/storage/column/column_index.h"
#include "klib/storage/column/types.h"

namespace klib {

// One decoded row group: its rows' texts per column.
struct RowGroup {
  uint64_t pos = 0;        // where its bytes lie in the container
  uint32_t first_row = 0;  // counted over the whole table
  uint32_t count = 0;
  std::vector<TextColumn> columns;

  std::string_view cell(size_t row, size_t column) const { return text_at(columns[column], row); }
  // Bisection by (first column, second column); see seek_rows.
  std::pair<bool, size_t> seek(std::string_view a, std::string_view b) const { return seek_rows(columns, a, b); }
};

// Reads a column storage container: a read-only table of text columns in compressed row groups, opened from
// its last bytes. It walks the row groups in order or looks keys up, decoding only the groups it needs.
class ColumnReader {
 public:
  static ColumnResult<ColumnReader> open(std::span<const uint8_t> container, size_t columns);

  // The next row group, decoded, or nullptr at the end of the table. It stays valid until the next read.
  ColumnResult<const RowGroup*> read_rows();
  // Replaces the current row group by the next one and resets the row cursor; false at the end of the table.
  ColumnResult<bool> load_next_row_group();

  // The values of column `column` in the rows whose first column equals `key`, in table order (the table is
  // sorted by its first two columns).
  ColumnResult<std::vector<std::string>> lookup(std::string_view key, size_t column = 1);

  const ColumnIndexMeta& meta() const { return index_.meta(); }

 private:
  explicit ColumnReader(ColumnIndexReader index) : index_(std::move(index)) {}
  ColumnResult<void> load_group(const ColumnItemRef& ref);

  ColumnIndexReader index_;
  std::optional<RowGroup> group_;
  size_t row_ = 0;  // the current row within the group
};

}  // namespace klib
