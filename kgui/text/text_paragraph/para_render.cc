/*
 * Walks the paragraphs with one running y in logical units, dividing device-pixel layout values by
 * the target's scale, and passes the drawable parts of each visible line to push_run. It needs a
 * finished relayout, since it trusts the stored heights and lines.
 */
#include "kgui/text/text_paragraph/para_render.h"

#include <algorithm>

namespace kgui {

void render_lines(const TextParagraph& para, const Rect& rect, const TextStyle& style, TextDrawTarget& target) {
  if (para.width == 0) return;
  const float s = target.scale;
  const float ct = std::max(rect.top, target.clip.top), cb = std::min(rect.bottom, target.clip.bottom);
  const float cl = std::max(rect.left, target.clip.left), cr = std::min(rect.right, target.clip.right);
  if (!(cl < cr) || !(ct < cb)) return;
  const float line_h = para.style.px_em * para.style.line_height_ratio / s;
  const float gap = para.style.px_em * para.style.para_spacing_ratio / s;
  float y = rect.top;
  for (const SinglePara& sp : para.paras) {
    const float bottom = y + sp.height / s;
    if (bottom <= ct) {
      y = bottom;
    } else {
      // A paragraph past the line limit has its `lines` cleared while its flow keeps the old ones,
      // so the smaller count stops stale lines from being drawn.
      const size_t count = std::min(sp.lines.size(), sp.f.lines.size());
      for (size_t k = 0; k < count; ++k) {
        if (y >= cb) return;
        const float line_bottom = y + line_h;
        // Inclusive: with rect.top -72, 24-unit lines and a clip of 0 to 48, lines at -24, 0 and
        // 24 pass.
        if (line_bottom >= ct) {
          const MeasuredLine& line = sp.f.lines[k];
          const Rect box{rect.left, std::min(std::min(rect.bottom, y) + line.pad_top / s, rect.bottom), rect.right,
                         rect.bottom};
          if (rects_overlap(box, target.clip)) {
            const Rect line_rect{rect.left, y, rect.right, rect.bottom};
            for (const PiecePart& part : line.parts) {
              if (!(part.left + part.width > 0) || !part.piece_idx || *part.piece_idx >= sp.f.pieces.size()) continue;
              const auto [cut, offset] = glyph_top(sp.f.pieces[*part.piece_idx], style, s);
              push_run(sp.f, part, line_rect, style, target, 0, cut, offset);
            }
          }
        }
        y = line_bottom;
      }
    }
    y += gap;
  }
}

}  // namespace kgui
