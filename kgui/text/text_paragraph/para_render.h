#pragma once

// Recording every visible line of a laid-out TextParagraph inside a rectangle: paragraphs above the clip are
// skipped by their stored height, and recording stops at the first line below it, so the cost follows the
// visible lines. Only the lines the last relayout laid out are drawn.

#include "kgui/text/text_layout_flow/flow_render.h"
#include "kgui/text/text_paragraph/text_paragraph.h"

namespace kgui {

// `rect` is the text's box in logical units; `style` gives the colour and the baseline.
void render_lines(const TextParagraph& para, const Rect& rect, const TextStyle& style, TextDrawTarget& target);

}  // namespace kgui
