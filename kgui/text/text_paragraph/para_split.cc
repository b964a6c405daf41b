#include "kgui/text/text_paragraph/para_split.h"

#include <algorithm>

#include "klib/utils/sequence_tools/graphemes.h"

namespace kgui {
namespace {

constexpr uint64_t kBytesPerLine = 128;

// The byte length of the paragraph separator at `pos`, 0 when there is none.
size_t separator_at(std::string_view text, size_t pos) {
  if (text[pos] == '\n') return 1;
  if (text.compare(pos, 3, "\u2028") == 0 || text.compare(pos, 3, "\u2029") == 0) return 3;
  return 0;
}

// The first grapheme boundary at or after `limit` (< text size). Clusters depend on what precedes them
// (regional indicator pairs), so the search starts at the text's start and grows its window until the
// answer is not just the window's end.
size_t grapheme_boundary_from(std::string_view text, size_t limit) {
  std::vector<uint32_t> bounds;
  for (size_t window = limit + 64;; window *= 2) {
    const size_t end = std::min(window, text.size());
    klib::grapheme_bounds(text.substr(0, end), bounds);
    const auto it = std::lower_bound(bounds.begin(), bounds.end(), static_cast<uint32_t>(limit));
    if (*it < end || end == text.size()) return *it;
  }
}

}  // namespace

void split_paragraphs(std::string_view text, std::vector<ParaSpan>& out) {
  out.clear();
  size_t start = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t sep = separator_at(text, pos);
    if (sep == 0) {
      ++pos;
      continue;
    }
    out.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(pos - start)});
    pos += sep;
    start = pos;
  }
  out.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(text.size() - start)});
}

size_t limited_measure_end(std::string_view text, uint32_t max_line) {
  const uint64_t limit = uint64_t{max_line} * kBytesPerLine;
  size_t end = limit < text.size() ? grapheme_boundary_from(text, limit) : text.size();
  uint32_t skipped = 0;
  for (size_t pos = 0; pos < end;) {
    const size_t sep = separator_at(text, pos);
    if (sep == 0) {
      ++pos;
    } else if (skipped == max_line) {
      return pos;
    } else {
      ++skipped;
      pos += sep;
    }
  }
  return end;
}

std::string without_uncommon_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size(); ++pos) {
    if (text[pos] == '\r') continue;
    if (text.compare(pos, 3, "\u2028") == 0) {
      pos += 2;
      continue;
    }
    out.push_back(text[pos]);
  }
  return out;
}

}  // namespace kgui
