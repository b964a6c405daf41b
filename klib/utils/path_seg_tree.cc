/*
 * Cuts a path lazily from the left, one segment per next() call, after the constructor has noted
 * whether it starts with a slash.
 */
#include "klib/utils/path_seg_tree.h"

#include "klib/utils/array_utils/utf8_bytes.h"

namespace klib {

PathSegIter::PathSegIter(std::string_view path) : rest_(path) {
  front_pending_ = !path.empty() && path.front() == '/';
  at_start_ = !front_pending_;
}

std::optional<PathSegIter::Segment> PathSegIter::next() {
  if (front_pending_) {
    front_pending_ = false;
    // The leading slash is still in `rest_`; the loop later drops the empty piece before it,
    // without using up an index.
    return Segment{index_++, ""};
  }
  while (!rest_.empty()) {
    size_t slash = rest_.find('/');
    std::string_view piece = rest_.substr(0, slash);
    rest_ = slash == std::string_view::npos ? std::string_view() : rest_.substr(slash + 1);
    bool first = std::exchange(at_start_, false);
    if (piece.empty() || (piece == "." && !first)) continue;
    return Segment{index_++, utf8_lossy(as_bytes_of(piece))};
  }
  return std::nullopt;
}

}  // namespace klib
