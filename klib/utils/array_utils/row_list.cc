#include "klib/utils/array_utils/row_list.h"

#include <algorithm>

#include "klib/utils/collections/fatal.h"

namespace klib {

RowList::RowList(uint64_t stride, uint64_t view_offset, uint64_t view_len)
    : stride_(stride), view_offset_(view_offset), view_len_(view_len) {
  if (view_offset > stride || view_len > stride - view_offset) container_fatal("RowList view outside its row");
}

RowList::Row RowList::get_or_insert(uint64_t id) {
  if (auto it = index_.find(id); it != index_.end()) return {view(it->second), true};
  uint64_t row;
  if (!free_rows_.empty()) {
    row = free_rows_.back();
    free_rows_.pop_back();
    // A reused row still holds its previous owner's bytes.
    std::fill_n(data_.begin() + row * stride_, stride_, uint8_t{0});
  } else {
    row = rows_++;
    data_.resize(rows_ * stride_);  // new bytes are zero
  }
  index_.emplace(id, row);
  return {view(row), false};
}

std::optional<std::span<uint8_t>> RowList::get(uint64_t id) {
  auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  return view(it->second);
}

bool RowList::remove(uint64_t id) {
  auto it = index_.find(id);
  if (it == index_.end()) return false;
  free_rows_.push_back(it->second);
  index_.erase(it);
  return true;
}

void RowList::clear() {
  data_.clear();
  rows_ = 0;
  free_rows_.clear();
  index_.clear();
}

}  // namespace klib
