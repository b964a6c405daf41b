#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "klib/storage/column/types.h"

namespace tools {

struct ColumnStorageOptions {
  klib::ColumnCompressConfig cmp = {{klib::CompressMethod::Lz4Block, 0}, {klib::CompressMethod::Lz4Block, 0}};
  uint32_t rows_per_group = 128;
  uint32_t items_per_part = 256;  // index items per index part; more parts make another level
};

// Appends one front-coded list (its number block, then its data block) as klib::load_sorted_bytes_column
// reads it. Items are at most 65,535 bytes long.
std::expected<void, std::string> write_sorted_bytes_column(std::span<const std::string> items,
                                                           const klib::ColumnCompressConfig& cfg,
                                                           std::vector<uint8_t>& out);

// A column storage container of `rows` (each with the same number of columns) in the order given: the row
// groups, the index levels, the meta document and its length at the end. A table that is looked up by key
// must be sorted by its first two columns, byte-wise.
std::expected<std::vector<uint8_t>, std::string> write_column_storage(const std::vector<std::vector<std::string>>& rows,
                                                                      size_t columns,
                                                                      const ColumnStorageOptions& options);

}  // namespace tools
