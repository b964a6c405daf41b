// The hit-test lines and caret tables of a laid-out TextParagraph.

#include <algorithm>

#include "kgui/text/text_paragraph/text_paragraph.h"
#include "klib/macros/fatal.h"

namespace kgui {

void TextParagraph::layout_lines() {
  for (SinglePara& para : paras) {
    para.hits.clear();
    para.c_xs.clear();
    if (width == 0) continue;
    // Only the lines the last relayout laid out: a paragraph past the line limit keeps its measured lines.
    const size_t count = std::min(para.lines.size(), para.f.lines.size());
    para.hits.reserve(count);
    para.c_xs.reserve(count);
    for (size_t k = 0; k < count; ++k) {
      const MeasuredLine& line = para.f.lines[k];
      scratch_.reset();
      scratch_.push_line_items(line, para.f.pieces, para.cluster);
      if (scratch_.items.empty()) {
        if (line.parts.empty()) klib::fatal("a laid-out line has no parts");
        const PiecePart& part = line.parts.front();
        scratch_.items.push_back(
            {para.cluster + line.cluster, UINT32_MAX, part.left, part.width, part.bd_lv, TextItemFake::NotFake});
      }
      const uint32_t start = para.cluster + line.cluster;
      scratch_.build(start, start + line.str_len, width);
      const std::optional<SettledCaret> settled = scratch_.settle_end_run_caret();
      std::vector<float>& xs = para.c_xs.emplace_back();
      fill_caret_table(scratch_, start, size_t{line.str_len} + 1, settled, xs);
      para.hits.push_back(scratch_);
    }
  }
}

}  // namespace kgui
