/*
 * Turns a point over a text into a selected word or paragraph through the virtual calls of
 * SelectableText alone: the whole text is collected, the point becomes a byte offset, the unit
 * around that offset is found, and a non-empty range is set as the selection and returned.
 */
#include "kgui/ui/ui_widgets/ui_texts/selectable_text.h"

#include <algorithm>
#include <string>

namespace kgui {
namespace {

// Length of the line separator (LF, U+2028, U+2029) starting at `i`, or 0.
size_t paragraph_separator_at(std::string_view t, size_t i) {
  if (t[i] == '\n') return 1;
  if (i + 2 < t.size() && t[i] == '\xE2' && t[i + 1] == '\x80' && (t[i + 2] == '\xA8' || t[i + 2] == '\xA9')) {
    return 3;
  }
  return 0;
}

TextRange paragraph_around(std::string_view t, uint32_t at) {
  size_t start = 0;
  for (size_t i = 0; i < at && i < t.size(); ++i) {
    if (const size_t n = paragraph_separator_at(t, i)) start = i + n;
  }
  size_t end = t.size();
  // An offset inside a three-byte separator puts `start` past `at`: with the separator at 5 and
  // `at` 6, `start` is 8 and the search begins there.
  for (size_t i = std::max<size_t>(start, at); i < t.size(); ++i) {
    if (paragraph_separator_at(t, i)) {
      end = i;
      break;
    }
  }
  return {static_cast<uint32_t>(start), static_cast<uint32_t>(end)};
}

}  // namespace

std::optional<TextRange> SelectableText::select_at_point(const UiContextMeta& meta, Offset p, bool word) {
  std::string text;
  SelectTextSink sink([&](SelectTextPiece piece) { piece.write_to(text); });
  collect_text(0, UINT32_MAX, sink);
  const uint32_t at = index_at_point(meta, p);
  std::optional<TextRange> unit;
  if (word) {
    unit = word_range_at(text, HitPos{at, true});
  } else {
    unit = paragraph_around(text, at);
  }
  if (!unit || unit->first >= unit->second) return std::nullopt;
  set_selection(std::pair{unit->first, unit->second}, meta);
  return unit;
}

}  // namespace kgui
