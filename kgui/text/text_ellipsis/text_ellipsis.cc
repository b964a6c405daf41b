/*
 * Decides whether the last visible line of a paragraph must end in an ellipsis, and answers caret,
 * point, word and selection queries to match. place() measures the symbol, finds the line,
 * truncates it if needed and builds the hit-test line and caret table for a selectable paragraph.
 * The queries read what place() stored, so it has to run again after a new layout. With no
 * ellipsis showing they pass straight to the paragraph; otherwise offsets stop at `info.kept_end`.
 */
#include "kgui/text/text_ellipsis/text_ellipsis.h"

#include <algorithm>
#include <limits>

#include "kgui/text/font/native_font/text_chars.h"
#include "kgui/text/tools/unicode_tools.h"

namespace kgui {
namespace {

// The end of the text without its trailing white space.
uint32_t trimmed_end(std::string_view text) {
  auto end = static_cast<uint32_t>(text.size());
  while (end > 0) {
    const TextChar c = char_before(text, 0, end);
    if (!is_white_space(c.value)) break;
    end -= c.len;
  }
  return end;
}

}  // namespace

void TextEllipsis::measure_symbol() {
  // The stored width is reused while `measured` is true, so a changed symbol or style counts only
  // after the flag is cleared.
  if (measured) return;
  flow = TextLayoutFlow();
  flow.text = std::string(symbol);
  flow.bd_flat_ty = BidiFlatTy::NoFlat;
  // The infinite width keeps the symbol from wrapping, so the first line's width is that of the
  // whole symbol.
  FlowBuilder b = flow.analyze_bidi(para.style.font, para.style.px_em, std::numeric_limits<float>::infinity());
  if (b.done(flow)) {
    flow.finish_empty(b);
  } else {
    flow.layout_runs(b);
    flow.finish_lines(b);
    if (flow.lines.empty()) flow.finish_empty(b);
  }
  width = flow.lines.empty() ? 0 : flow.lines.front().total_width;
  measured = true;
}

void TextEllipsis::place(float avail, float visible) {
  if (!overflow) {
    info = {};
    return;
  }
  measure_symbol();
  info = {};
  const auto& paras = para.paras;
  if (!para.text.empty() && avail != 0 && !paras.empty()) {
    const float h = para.style.px_em * para.style.line_height_ratio;
    size_t p = 0, l = 0;
    // Finds the last line whose bottom fits, with half a pixel of tolerance: with `h` 24, a line
    // at top 24 still fits in 47.5. If not even the first line fits, p and l stay 0 and that line
    // decides.
    if (visible > 0) {
      bool stop = false;
      for (size_t i = 0; i < paras.size() && !stop; ++i) {
        for (size_t k = 0; k < paras[i].lines.size(); ++k) {
          if (!(paras[i].lines[k].top + h <= visible + 0.5f)) {
            stop = true;
            break;
          }
          p = i, l = k;
        }
      }
    } else {
      // Without a visible height nothing is cut off from below, so the last laid out line decides.
      for (size_t i = paras.size(); i-- > 0;) {
        if (!paras[i].lines.empty()) {
          p = i, l = paras[i].lines.size() - 1;
          break;
        }
      }
    }
    if (l < paras[p].lines.size()) {
      const SinglePara& sp = paras[p];
      const float top = sp.lines[l].top;
      const ParaLine& last = sp.lines.back();
      // Text remains if another line or paragraph follows, even an empty one, or if the layout
      // stopped before the last character that is not white space. Trailing white space alone does
      // not call for a symbol.
      const bool more =
          l + 1 < sp.lines.size() || p + 1 < paras.size() || last.cluster + last.str_len < trimmed_end(para.text);
      float wl = 0;
      if (l < sp.f.lines.size() && !sp.f.lines[l].parts.empty()) {
        const auto& parts = sp.f.lines[l].parts;
        wl = parts.back().left + parts.back().width - parts.front().left;
      }
      if (wl <= avail + 0.5f && !more) {
        info = {false, top, top + h, p, l, 0};
      } else {
        truncate_line(sp.f, l, para.style.align, trunc, avail, width);
        // `kept_end` counts from the paragraph's start, so `sp.cluster` turns it into an offset of
        // the whole text.
        if (trunc.truncated) info = {true, top, top + h, p, l, sp.cluster + trunc.kept_end};
      }
    }
  }
  alloc_w = avail;
  if (info.ellipsis) {
    // Cleared even when the paragraph is not selectable, so that caret_pos() finds no old table
    // and falls back to the end of the kept width.
    hit.reset();
    c_xs.clear();
    trunc_line_start = 0;
    if (para.selectable) {
      const SinglePara& sp = paras[info.para_idx];
      trunc_line_start = sp.cluster + trunc.line.cluster;
      layout_hit_line(trunc, sp.f.pieces, sp.cluster, hit, c_xs, avail);
    }
  }
}

void TextEllipsis::layout_hit_line(const TruncatedEllipsisLine& trunc, std::span<const Piece> pieces, uint32_t base,
                                   TextHitTestLine& hit, std::vector<float>& c_xs, float width) {
  hit.reset();
  hit.push_line_items(trunc.line, pieces, base, trunc.kept_end);
  if (hit.items.empty()) {
    c_xs.clear();
    return;
  }
  const uint32_t start = base + trunc.line.cluster;
  hit.build(start, base + trunc.kept_end, width);
  const std::optional<SettledCaret> settled = hit.settle_end_run_caret();
  // The extra entry is the caret after the last kept byte: three bytes kept from the line's start
  // give four entries.
  fill_caret_table(hit, start, size_t{trunc.kept_end - trunc.line.cluster} + 1, settled, c_xs);
}

std::pair<float, float> TextEllipsis::caret_pos(uint32_t o) const {
  if (!shown()) return para.caret_pos(o);
  o = std::min(o, info.kept_end);
  // Lines above the truncated one are unchanged, so the paragraph still answers for them.
  if (o < trunc_line_start) return para.caret_pos(o);
  const size_t k = o - trunc_line_start;
  return {k < c_xs.size() ? c_xs[k] : trunc.left + trunc.width, info.line_top};
}

uint32_t TextEllipsis::index_at_point(float x, float y) const {
  if (!shown()) return para.offset_at_point(x, y).pos;
  // Anything below the truncated line is hidden text, so the point maps to the end of what is
  // kept.
  if (y >= info.line_bottom) return info.kept_end;
  if (y >= info.line_top) {
    const std::optional<HitX> h = hit.hit_x(std::clamp(x, 0.0f, alloc_w));
    return h ? h->id : info.kept_end;
  }
  return para.offset_at_point(x, y).pos;
}

std::optional<TextRange> TextEllipsis::select_word_at(float x, float y) const {
  if (!shown()) return para.word_range_at(x, y);
  if (y >= info.line_top && y < info.line_bottom) {
    // The truncated line may place its text at another x than the paragraph does, so the point is
    // turned into an offset and then into the paragraph's x for it.
    if (const std::optional<HitX> h = hit.hit_x(std::clamp(x, 0.0f, alloc_w))) x = para.caret_pos(h->id).first;
  }
  std::optional<TextRange> r = para.word_range_at(x, y);
  if (!r) return std::nullopt;
  r->first = std::min(r->first, info.kept_end);
  r->second = std::min(r->second, info.kept_end);
  // A word wholly after the kept text shrinks to nothing when clamped, and counts as no word.
  if (r->first == r->second) return std::nullopt;
  return r;
}

void TextEllipsis::selection_rects(uint32_t a, uint32_t b, std::vector<SelRect>& out) const {
  const uint32_t lo = std::min(a, b), hi = std::max(a, b);
  if (lo == hi) return;
  if (!shown()) {
    para.selection_rects(lo, hi, out);
    return;
  }
  const uint32_t e = std::min(info.kept_end, hi);
  if (lo >= e) return;
  append_selection_runs(hit, std::max(lo, trunc_line_start), e, info.line_top, out);
  // Marks where the paragraph's rectangles begin, so that the removal below spares those the
  // caller already had and those of the truncated line.
  const size_t from = out.size();
  para.selection_rects(lo, e, out);
  // The paragraph's own copy of the truncated line is drawn by the rectangles above.
  auto keep_end = std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
                                 [&](const SelRect& r) { return r.top >= info.line_top && r.top < info.line_bottom; });
  out.erase(keep_end, out.end());
}

}  // namespace kgui
