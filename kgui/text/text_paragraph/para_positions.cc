// Positions, caret movement and highlight rectangles of a laid-out TextParagraph.

#include <algorithm>
#include <cassert>
#include <cmath>

#include "kgui/text/text_paragraph/text_paragraph.h"

namespace kgui {
namespace {

// The element i of [0, count) whose start(i) <= v < start(i + 1); values outside every range clamp to the
// first or the last element.
template <class Start, class V>
size_t search_starts(size_t count, V v, Start start) {
  // Upper-bound search: lo ends on the first element whose start is above v, and the answer is the
  // one before it. The starts must ascend; among equal starts the last wins. With starts 0, 3, 7
  // and v = 5, lo goes 0, 2 and stays there, so the result is 1.
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (start(mid) <= v) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // An empty range also answers 0, so callers check for emptiness before they index with the
  // result.
  return std::min(lo == 0 ? 0 : lo - 1, count == 0 ? 0 : count - 1);
}

bool rtl(uint8_t level) { return level % 2 == 1; }

}  // namespace

// Joins the selected items of one line, ids in [lo, hi), into as few rectangles as their drawn
// order allows, and appends them to out. An unselected item between two selected ones leaves a
// gap, so one logical range can give several rectangles on a mixed-direction line.
void append_selection_runs(const TextHitTestLine& hit, uint32_t lo, uint32_t hi, float top, std::vector<SelRect>& out) {
  std::optional<SelRect> run;
  for (const HitTestSeg& s : hit.line.segs) {
    if (s.meta.is_ext || s.meta.item_idx >= hit.items.size()) continue;
    const TextItem& item = hit.items[s.meta.item_idx];
    if (item.fake != TextItemFake::NotFake || item.id < lo || item.id >= hi) continue;
    // Edges are compared exactly: segments join only where they share the same float. The second
    // test lets a run grow leftwards too.
    if (run && run->right == s.left) {
      run->right = s.right();
    } else if (run && run->left == s.right()) {
      run->left = s.left;
    } else {
      if (run) out.push_back(*run);
      run = SelRect{s.left, top, s.right()};
    }
  }
  if (run) out.push_back(*run);
}

// Counts the leading paragraphs whose lines all have a hit line and a caret table. Below this
// count the other methods index hits and c_xs by line without checks. It is 0 at width zero, where
// layout_lines leaves the tables empty.
size_t TextParagraph::laid_paras() const {
  size_t n = 0;
  while (n < paras.size() && !paras[n].lines.empty() && paras[n].hits.size() == paras[n].lines.size() &&
         paras[n].c_xs.size() == paras[n].lines.size()) {
    ++n;
  }
  return n;
}

uint32_t TextParagraph::laid_end(size_t n) const {
  if (n == 0) return 0;
  const ParaLine& last = paras[n - 1].lines.back();
  return last.cluster + last.str_len;
}

// An offset shared by a wrapped line's end and the next line's start belongs to the next line.
// Offsets past the laid-out text clamp to its last line.
std::pair<size_t, size_t> TextParagraph::locate_offset(uint32_t o) const {
  if (paras.empty()) return {0, 0};
  const size_t n = laid_paras();
  const size_t count = n == 0 ? paras.size() : n;
  const size_t p = search_starts(count, o, [&](size_t i) { return paras[i].cluster; });
  const SinglePara& para = paras[p];
  const size_t lines = n == 0 ? 0 : std::min(para.f.lines.size(), para.lines.size());
  if (lines == 0) return {p, 0};
  // Measured lines count bytes from the paragraph's start, while ParaLine clusters count from the
  // start of the whole text.
  const uint32_t rel = o - para.cluster;
  return {p, search_starts(lines, rel, [&](size_t i) { return para.f.lines[i].cluster; })};
}

std::pair<float, float> TextParagraph::caret_pos(uint32_t o) const {
  const size_t n = laid_paras();
  if (text.empty() || n == 0) {
    switch (style.align) {
      case TextAlign::End:
      case TextAlign::Right: return {width, 0};
      case TextAlign::Center: return {width * 0.5f, 0};
      default: return {0, 0};
    }
  }
  const uint32_t end = laid_end(n);
  // The end of the text sits at the last line's outer edge in the paragraph's direction, taken
  // from its parts. When the line limit cut the text short, end is smaller than the text and the
  // clamp below applies instead.
  if (o >= text.size() && end == text.size()) {
    const SinglePara& para = paras[n - 1];
    const MeasuredLine& ml = para.f.lines[para.lines.size() - 1];
    float x = 0;
    if (!ml.parts.empty()) {
      x = rtl(ml.bd_lv) ? ml.parts.front().left : ml.parts.back().left + ml.parts.back().width;
    }
    return {x, para.lines.back().top};
  }
  // With only "one" laid out of "one\ntwo\nthree", offset 10 becomes 3 and gets the caret after
  // "one".
  o = std::min(o, end);
  const auto [p, l] = locate_offset(o);
  const SinglePara& para = paras[p];
  const std::vector<float>& xs = para.c_xs[l];
  const size_t k = std::min<size_t>(o - para.lines[l].cluster, xs.size() - 1);
  return {xs[k], para.lines[l].top};
}

HitPos TextParagraph::offset_at_point(float x, float y) const {
  if (paras.empty()) return {0, false};
  const size_t n = laid_paras();
  if (n == 0) return {paras[0].cluster, false};
  // Only tops are compared, so a point in the gap below a paragraph still belongs to that
  // paragraph.
  const size_t p = search_starts(n, y, [&](size_t i) { return paras[i].top; });
  const SinglePara& para = paras[p];
  if (para.f.text.empty()) return {para.cluster, false};
  const size_t l = search_starts(para.lines.size(), y, [&](size_t i) { return para.lines[i].top; });
  const ParaLine& line = para.lines[l];
  std::optional<HitX> hit = para.hits[l].hit_x(std::clamp(x, 0.0f, width));
  assert(hit && "a point inside the line box hits nothing");
  if (!hit) hit = para.hits[l].hit_x_nearest(std::clamp(x, 0.0f, width));
  if (!hit) return {line.cluster, false};
  const uint32_t e = line.cluster + line.str_len;
  const MeasuredLine& ml = para.f.lines[l];
  if (!ml.parts.empty()) {
    // The caret x of the hit is tested, not the pointer's x: a hit whose caret lies on the line's
    // outer edge answers the line's end offset.
    if (rtl(ml.bd_lv) ? hit->x <= ml.parts.front().left : hit->x >= ml.parts.back().left + ml.parts.back().width) {
      return {e, false};
    }
  }
  return {hit->id, hit->side};
}

std::pair<bool, uint32_t> TextParagraph::move_caret(uint32_t c, CaretDirection dir, bool unit) {
  if (text.empty()) return {false, c};
  // A series of vertical moves lasts while the caller passes back the offset the last one
  // returned. Any other offset drops the base, so the next move takes its column from the new
  // caret.
  if (!v_last_caret_move || v_last_caret_move->bytes != c) {
    v_caret_move_base.reset();
    v_last_caret_move.reset();
  }
  const auto len = static_cast<uint32_t>(text.size());
  const size_t holder = paras.empty() ? 0 : search_starts(paras.size(), c, [&](size_t i) { return paras[i].cluster; });
  switch (dir) {
    case CaretDirection::Right:
    case CaretDirection::Left: {
      const bool para_rtl = !paras.empty() && rtl(paras[holder].f.bd_lv);
      // Right steps backward in a right-to-left paragraph: from offset 4 in two-byte Hebrew
      // letters it goes to 2.
      const bool forward = (dir == CaretDirection::Right) != para_rtl;
      const uint32_t nc = next_caret_index(text, std::min(c, len), forward, unit);
      return {nc != c, nc};
    }
    case CaretDirection::Start: {
      const uint32_t nc = unit && !paras.empty() ? paras[holder].cluster : 0;
      return {nc != c, nc};
    }
    case CaretDirection::End: {
      // The paragraph's own text excludes its line break, so End by unit in "foo  bar\nbaz" from 1
      // stops at 8.
      const uint32_t nc =
          unit && !paras.empty() ? paras[holder].cluster + static_cast<uint32_t>(paras[holder].f.text.size()) : len;
      return {nc != c, nc};
    }
    default: break;
  }

  const size_t n = laid_paras();
  if (n == 0) return {false, c};
  auto [p, l] = locate_offset(c);
  auto count = [&](size_t i) { return paras[i].lines.size(); };
  if (dir == CaretDirection::Up) {
    if (l > 0) {
      --l;
    } else if (p > 0) {
      --p;
      l = std::max<size_t>(count(p), 1) - 1;
    } else {
      return {false, c};
    }
  } else if (dir == CaretDirection::Down) {
    if (l + 1 < count(p)) {
      ++l;
    } else if (p + 1 < n) {
      ++p;
      l = 0;
    } else {
      return {false, c};
    }
  } else {
    const float h = style.px_em * style.line_height_ratio;
    const float s = style.px_em * style.para_spacing_ratio + h;
    // A page is the visible height less two lines, but at least s, the cost of stepping into
    // another paragraph. With h = 15, s = 17.5 and a height of 100, r is 70: four lines use 60 and
    // the remaining 10 is too little for a fifth.
    float r = std::max(s, last_ui_height - 2 * h);
    if (std::isnan(r)) r = s;
    // Each pass moves one line or breaks, so the first or last laid-out line ends the walk even if
    // r never shrinks.
    for (;;) {
      if (dir == CaretDirection::PageUp) {
        if (l > 0) {
          if (r < h) break;
          --l;
          r -= h;
        } else {
          if (p == 0 || s > r) break;
          --p;
          l = count(p) - 1;
          r -= s;
        }
      } else {
        if (l + 1 < count(p)) {
          if (h > r) break;
          ++l;
          r -= h;
        } else {
          if (p + 1 == n || s > r) break;
          ++p;
          l = 0;
          r -= s;
        }
      }
    }
  }
  const uint32_t nc = offset_for_line_move(c, p, l);
  v_last_caret_move = ParaTextPos{nc};
  return {nc != c, nc};
}

uint32_t TextParagraph::offset_for_line_move(uint32_t c, size_t p, size_t l) {
  // Set by the first move of a series only, so passing through a short line doesn't lose the
  // column. The base is kept as an offset and its x looked up anew, which follows a relayout
  // between moves.
  if (!v_caret_move_base) v_caret_move_base = ParaTextPos{c};
  const float x = caret_pos(v_caret_move_base->bytes).first;
  if (p >= paras.size() || l >= paras[p].hits.size() || l >= paras[p].f.lines.size()) {
    assert(false && "a line move names a line that was not laid out");
    return c;
  }
  const SinglePara& para = paras[p];
  const std::span<const MeasuredLine> lines(para.f.lines.data(), std::min(para.f.lines.size(), para.lines.size()));
  const std::optional<HitX> h = para.hits[l].hit_for_line_move(lines, l, x);
  return h ? h->id : c;
}

// The ends may come in either order, and out is appended to, not cleared. Lines before lo in the
// first paragraph add nothing, as their items fail the id test; the first line starting at or
// after hi ends the work.
void TextParagraph::selection_rects(uint32_t a, uint32_t b, std::vector<SelRect>& out) const {
  const uint32_t lo = std::min(a, b), hi = std::max(a, b);
  if (lo == hi) return;
  const size_t n = laid_paras();
  if (n == 0) return;
  for (size_t p = search_starts(n, lo, [&](size_t i) { return paras[i].cluster; }); p < n; ++p) {
    const SinglePara& para = paras[p];
    for (size_t l = 0; l < para.lines.size(); ++l) {
      if (para.lines[l].cluster >= hi) return;
      append_selection_runs(para.hits[l], lo, hi, para.lines[l].top, out);
    }
  }
}

std::optional<TextRange> TextParagraph::word_range_at(float x, float y) const {
  // The qualifier is needed: unqualified, the name would find this member instead of the free
  // function.
  return kgui::word_range_at(text, offset_at_point(x, y));
}

}  // namespace kgui
