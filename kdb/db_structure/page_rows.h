#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kdb {

// Page copies of a box: rows of one fixed length in one buffer, indexed by page start. A removed row's
// place is reused by the next new row.
class PageRows {
 public:
  explicit PageRows(size_t row_len) : row_len_(row_len) {}

  size_t row_len() const { return row_len_; }
  size_t len() const { return index_.size(); }
  bool empty() const { return index_.empty(); }

  std::optional<std::span<uint8_t>> get(uint64_t start) {
    auto it = index_.find(start);
    if (it == index_.end()) return std::nullopt;
    return row(it->second);
  }
  std::optional<std::span<const uint8_t>> get(uint64_t start) const {
    auto it = index_.find(start);
    if (it == index_.end()) return std::nullopt;
    return std::span<const uint8_t>(buf_.data() + size_t(it->second) * row_len_, row_len_);
  }
  // The row of `start` and whether it existed; a new row is zero-filled.
  std::pair<std::span<uint8_t>, bool> get_by_id(uint64_t start) {
    auto [it, inserted] = index_.try_emplace(start, 0);
    if (!inserted) return {row(it->second), true};
    if (!free_.empty()) {
      it->second = free_.back();
      free_.pop_back();
    } else {
      it->second = uint32_t(buf_.size() / row_len_);
      buf_.resize(buf_.size() + row_len_);
    }
    auto r = row(it->second);
    std::memset(r.data(), 0, r.size());
    return {r, false};
  }
  bool remove(uint64_t start) {
    auto it = index_.find(start);
    if (it == index_.end()) return false;
    free_.push_back(it->second);
    index_.erase(it);
    return true;
  }
  // Drops every row; the buffer keeps its capacity.
  void clear() {
    index_.clear();
    free_.clear();
    buf_.clear();
  }
  template <class F>
  void for_each(F&& f) const {
    for (auto [start, r] : index_) f(start, std::span<const uint8_t>(buf_.data() + size_t(r) * row_len_, row_len_));
  }

 private:
  std::span<uint8_t> row(uint32_t r) { return {buf_.data() + size_t(r) * row_len_, row_len_}; }

  size_t row_len_;
  std::vector<uint8_t> buf_;
  std::unordered_map<uint64_t, uint32_t> index_;
  std::vector<uint32_t> free_;
};

}  // namespace kdb
