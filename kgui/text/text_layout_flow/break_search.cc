#include "kgui/text/text_layout_flow/break_search.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kgui/text/tools/unicode_tools.h"
#include "klib/utils/sequence_tools/graphemes.h"

namespace kgui {
namespace {

constexpr size_t kWindowPast = 12;   // bytes past the fit end that the candidate search looks at
constexpr size_t kBoundaryStep = 4;  // at most this far forward to a character boundary

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

size_t find_break(std::string_view text, size_t v, size_t f, bool word_break) {
  size_t e = std::min(f + kWindowPast, text.size());
  for (size_t step = 0; step < kBoundaryStep && e < text.size() && is_continuation(text[e]); ++step) ++e;
  const std::string_view window = text.substr(v, e - v);

  // The search runs once per placed part, on the main thread: the candidate list is kept between calls.
  thread_local std::vector<uint32_t> candidates;
  if (word_break) {
    klib::grapheme_bounds(window, candidates);
  } else {
    line_break_opportunities(window, candidates);
  }
  size_t b = v;
  const auto after = std::upper_bound(candidates.begin(), candidates.end(), static_cast<uint32_t>(f - v));
  if (after != candidates.begin()) b = v + *(after - 1);

  // The space rule, over the characters in [b, f) from the end.
  for (size_t end = f; end > b;) {
    size_t start = end - 1;
    while (start > b && is_continuation(text[start])) --start;
    size_t p = start;
    if (is_space_char(klib::next_scalar(text, p))) return end;
    end = start;
  }
  if (f < text.size()) {
    size_t p = f;
    if (is_space_char(klib::next_scalar(text, p))) return f;
  }
  return b;
}

}  // namespace kgui
