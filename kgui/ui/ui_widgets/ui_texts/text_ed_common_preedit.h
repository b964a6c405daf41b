#pragma once

// The input method's composition string of a single-line field: not part of the line, shown in a small box
// above the caret on the row after the field's, so that it lies over whatever follows the field. The field
// keeps an ImePreeditState; lays it out at each place while it holds text, then draws it.
//
//   ImePreeditState& p = st.ime_preedit;          // text and cursor range from the Preedit event
//   layout_preedit(p, ctx, {.font = font, .font_size = 16, .line_top = top, .caret_right = caret.right});
//   render_preedit(p, ctx);                       // nothing unless laid out with text

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kgui/text/text_line/text_line.h"
#include "kgui/ui/ui_context/ui_context_data.h"

namespace kgui {

// The box's distance from the line's top to the baseline, in font sizes (the field's own text uses it too).
inline constexpr float kFieldBaseline = 0.875f;

// Where the composition box goes: its font size, the text's rectangle and the background's.
struct ImePreeditLayout {
  float font_size = 0;
  Rect preedit_rect;
  Rect bg_rect;
};

// The input method's floating composition string: not part of the line. Drawn in a box above the caret.
struct ImePreeditState {
  std::string text;
  std::pair<uint64_t, uint64_t> cursor_range{0, 0};
  bool cached = false;  // `preedit_layout` is current
  ImePreeditLayout preedit_layout;
  std::optional<TextLine> line;  // the string shaped at the box's font size
  std::vector<Vec2> bg_outline;  // the box's rounded fill, relative to its top-left corner
  std::pair<float, float> bg_outline_size{-1, -1};
  void clear() { *this = {}; }
};

// Where the field's line is: its font size, the top of its text and the right edge of its caret; and the
// font the box's string is shaped in (the theme's text font).
struct PreeditAnchor {
  FontProperties font;
  float font_size = 16;
  float line_top = 0;
  float caret_right = 0;
};

// Shapes the string at the box's font size (smaller than the field's, never below 12, smaller still when there
// is little room above the field) and places the box right of the caret, above the line, kept inside the clip.
void layout_preedit(ImePreeditState& p, UiContextData& ctx, PreeditAnchor at);

// Draws the laid-out box, its string and its cursor.
void render_preedit(const ImePreeditState& p, UiContextData& ctx);

}  // namespace kgui
