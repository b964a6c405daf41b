#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "klib/utils/map_utils/fx_hash.h"

namespace klib {

// Fixed-size byte rows in one buffer, addressed by a u64 id, with reuse of rows given up. Callers see
// `view_len` bytes of each row, starting `view_offset` bytes into it. A view stays valid until the next
// get_or_insert or clear.
class RowList {
 public:
  using Index = std::unordered_map<uint64_t, uint64_t, FxHash64>;

  struct Row {
    std::span<uint8_t> view;
    bool existed;
  };

  // Rows of `stride` bytes, all of them visible.
  explicit RowList(uint64_t stride) : RowList(stride, 0, stride) {}
  RowList(uint64_t stride, uint64_t view_offset, uint64_t view_len);

  // The id's row; an id seen for the first time takes the row given up last (else a new row at the
  // end), filled with zeros.
  Row get_or_insert(uint64_t id);
  // The id's row without creating one.
  std::optional<std::span<uint8_t>> get(uint64_t id);
  // Gives the id's row up for reuse; false when the id has no row.
  bool remove(uint64_t id);
  // Forgets every id and row; the buffer's capacity stays.
  void clear();

  // Number of ids that have a row.
  size_t len() const { return index_.size(); }
  // Id -> row number, for walking the rows.
  const Index& index() const { return index_; }
  std::span<uint8_t> view(uint64_t row) { return {data_.data() + row * stride_ + view_offset_, view_len_}; }
  uint64_t stride() const { return stride_; }
  size_t buffer_capacity() const { return data_.capacity(); }

 private:
  std::vector<uint8_t> data_;
  uint64_t stride_;
  uint64_t view_offset_;
  uint64_t view_len_;
  uint64_t rows_ = 0;
  std::vector<uint64_t> free_rows_;
  Index index_;
};

}  // namespace klib
