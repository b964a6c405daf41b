#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "klib/common_storage/common_storage.h"
#include "klib/storage/column/types.h"

namespace klib {

// Where one index item points: a byte range (absolute in the container) and its rows.
struct ColumnItemRef {
  uint64_t pos = 0;
  uint64_t len = 0;
  uint32_t first_row = 0;
  uint32_t rows = 0;
};

// One loaded index part: per item, the first row's value of each column, its byte offset and its first row
// (N + 1 of each, so that item i covers offsets o(i) .. o(i+1) and rows r(i) .. r(i+1)).
struct ColumnIndex {
  std::vector<TextColumn> first_rows;
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> row_starts;
  uint32_t cursor = 0;       // the next item to take
  uint64_t pos = 0;          // where this part lies in the container
  uint64_t child_base = 0;   // where the offsets count from: the level below, or 0 for level 0
  uint64_t child_limit = 0;  // the end of the area the items point into

  uint32_t size() const { return static_cast<uint32_t>(offsets.size() - 1); }

  // Loads the part at `pos` with `len` bytes: N, the first-row columns, then a number block holding the
  // offsets and row starts as sorted lists of N + 1 values.
  static ColumnResult<ColumnIndex> lookup(std::span<const uint8_t> container, uint64_t pos, uint64_t len,
                                          size_t columns, const ColumnCompressConfig& cfg, uint64_t child_base,
                                          uint64_t child_limit);

  // Item `i` as a range of the container, checked against the area the items point into.
  ColumnResult<ColumnItemRef> item(uint32_t i) const;
};

// Walks the row groups of a container through its multi-level index, keeping one loaded part per level on
// the path from the root to the current level-0 part.
class ColumnIndexReader {
 public:
  // Opens a container: reads its tail and meta, then loads the root and the first part of every level down to
  // level 0, positioned before the first row group. `columns` is the table's column count.
  static ColumnResult<ColumnIndexReader> open(std::span<const uint8_t> container, size_t columns);

  // The next row group, or none at the end of the table.
  ColumnResult<std::optional<ColumnItemRef>> next_block();

  // Positions the index on the row group where the key (a, b) lies: at each level the last item whose
  // first row is not above the key (item 0 when all are). Returns that row group; the next next_block()
  // continues after it.
  ColumnResult<ColumnItemRef> seek_block(std::string_view a, std::string_view b);

  const ColumnIndexMeta& meta() const { return meta_; }
  std::span<const uint8_t> container() const { return container_; }
  size_t columns() const { return columns_; }

 private:
  ColumnIndexReader() = default;

  size_t levels() const { return level_start_.size(); }
  // Loads the part that item `item` of stack level `depth` points to as the part of the next stack level,
  // unless it is already there.
  ColumnResult<void> descend(size_t depth, uint32_t item);

  std::span<const uint8_t> container_;
  size_t columns_ = 0;
  ColumnIndexMeta meta_;
  std::vector<uint64_t> level_start_;  // per index level, level 0 first
  std::vector<uint64_t> level_len_;
  std::vector<ColumnIndex> stack_;  // stack_[0] is the root, stack_[levels() - 1] a level-0 part
};

}  // namespace klib
