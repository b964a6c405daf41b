#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klib/compression/compress_method.h"
#include "klib/serialize/value_codec/value_reader.h"
#include "klib/serialize/value_codec/value_writer.h"
#include "klib/utils/compact_arr_list.h"

namespace klib {

// Bounds on what one row group or index part may declare; counts read from a container above them are
// refused before anything is allocated for them.
inline constexpr uint32_t kMaxColumnBlockRows = 1u << 20;
inline constexpr uint64_t kMaxColumnBlockText = uint64_t{1} << 26;

// The compression of a container's text blocks (`compress`) and number blocks (`num_compress`).
struct ColumnCompressConfig {
  CompressConfig compress;
  CompressConfig num_compress;
  bool operator==(const ColumnCompressConfig&) const = default;
};

// The meta document of a container: its compression, where the index begins, and each index level's length,
// level 0 first.
struct ColumnIndexMeta {
  ColumnCompressConfig cmp;
  uint64_t index_start = 0;
  std::vector<uint32_t> index_lens;
  bool operator==(const ColumnIndexMeta&) const = default;
};

void write_value(ValueWriter& w, const ColumnCompressConfig& c);
ValueStatus read_value(ValueReader& r, ColumnCompressConfig& c);
void write_value(ValueWriter& w, const ColumnIndexMeta& m);
ValueStatus read_value(ValueReader& r, ColumnIndexMeta& m);

// The texts of one column of a row group: one buffer and a (start, length) per row.
using TextColumn = CompactArrList<uint8_t>;

// Row `row` of a column; its bytes are UTF-8 (the loader puts the empty text in place of any that is not).
inline std::string_view text_at(const TextColumn& column, size_t row) {
  auto bytes = column.get(row);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The rows of a table (or the first rows of index items), ordered by (first column, second column), each text
// compared byte-wise with a prefix before the longer text. Returns (found, index): a miss gives the last row
// below the key, or row 0 when every row is above it.
std::pair<bool, size_t> seek_rows(const std::vector<TextColumn>& columns, std::string_view a, std::string_view b);

}  // namespace klib
