#pragma once

// TextLine: the text of a single-line field, shaped as one run (no line breaking, no ellipsis), with the
// queries the field's editing needs: the position under an x, the caret x of a position, and caret steps.
// Lengths are device pixels; positions are byte offsets on character boundaries.
//
//   TextLine line("hello", FontProperties{}, 16.0f);   // shaped at once
//   replace_byte_range(line.text, 5, 5, " world");
//   line.shape();                                       // after every change of `text`
//   auto [pos, side] = line.index_at_x(42.0f);          // side: x lies on the character that begins at pos
//   float x = line.x_of_index(pos);
//   auto [moved, caret] = line.move_caret(pos, CaretDirection::Right, /*by_word=*/false);
//
// Shaping holds the font registry's lock for the bidi analysis and the shaping call. Everything else reads
// `shape_res` only; a caller that changes `text` without shaping again gets answers about the old text.
// Main thread (the field's); a line is not shared.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kgui/text/font/native_font/font_properties.h"
#include "kgui/text/font/native_font/shape_text.h"
#include "kgui/text/i_text_edit/i_text_edit.h"
#include "kgui/text/text_edit_ev_manager/caret_direction.h"

namespace kgui {

class FontRegistry;

struct TextLine {
  std::string text;
  float px_em = 16.0f;
  FontProperties font;
  TextShapedRes shape_res;
  FontRegistry* registry = nullptr;  // the process-wide one unless a test gives its own

  TextLine(std::string_view text, FontProperties font, float px_em, FontRegistry* registry = nullptr);

  // Shapes `text` again (levels from the first strong character) and replaces `shape_res`.
  void shape();

  // The position under `x` (line coordinates) with the side flag of a hit: set when x lies on the character
  // that begins there, clear when on the one that ends there. The line's left end answers its visual start.
  HitPos index_at_x(float x) const;
  // The word under `x` (double-tap and double-click selection); none for an empty line.
  std::optional<TextRange> word_range_at(float x) const { return kgui::word_range_at(text, index_at_x(x)); }
  // The caret x of a position: the edge of its cluster where the cluster begins in reading order.
  float x_of_index(uint32_t pos) const;
  // One caret step: Right/Left by grapheme or word (in logical order, or along the drawn groups when some
  // group is one symbol for several characters), Start/End to the text's ends. (moved, new position); Up,
  // Down, PageUp and PageDown answer (false, 0).
  std::pair<bool, uint32_t> move_caret(uint32_t caret, CaretDirection dir, bool by_word) const;
  // Removes [a, b) and shapes again when a < b; answers a.
  uint32_t delete_range(uint32_t a, uint32_t b);
};

// Replaces the bytes [start, end) of `text`. The ends must lie on character boundaries within the text (a
// broken invariant otherwise: asserted in debug builds, clamped down to boundaries in release builds).
void replace_byte_range(std::string& text, uint32_t start, uint32_t end, std::string_view replacement);

}  // namespace kgui
