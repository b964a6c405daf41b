/*
 * Lays out a text in two stages that share `paras` and the measured flags. measure() splits the
 * text and runs pass() on each paragraph at unlimited width to find the natural width;
 * relayout_cycle() runs pass() again at the real width, spends the line limit and stacks the line
 * tops. relayout() repeats the cycle when a measured prefix proves too short to fill the limit.
 * The setters clear this state and, if a layout existed, rebuild it at the current width.
 */
#include "kgui/text/text_paragraph/text_paragraph.h"

#include <algorithm>
#include <limits>

#include "kgui/text/text_paragraph/para_split.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

constexpr uint32_t kNoLimit = 0xFFFFFFFF;

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

uint32_t TextParaStylerColorsMarkerRaw::layout_runs(TextLayoutFlow& flow, FlowBuilder& b, uint32_t para_start) {
  const auto len = static_cast<uint32_t>(flow.text.size());
  if (b.done(flow)) {
    flow.finish_empty(b);
    return 0;
  }
  const FontWeight normal = b.font.weight;
  const FontWeight heavy =
      bolder && normal < FontWeight::Black ? static_cast<FontWeight>(static_cast<uint8_t>(normal) + 1) : normal;
  bool stopped = false;
  while (!stopped && !b.done(flow)) {
    const uint32_t at = b.filler.byte_pos;
    const uint32_t pos = para_start + at;
    while (p < pieces.size() && (pieces[p].first < pos || pieces[p].first >= pieces[p].second)) ++p;
    // 64 bits wide, so adding `at` below cannot wrap. For "abcdef" with range [2, 4), the loop
    // takes bytes 0-2 plain, 2-4 marked, then the rest plain, clamped to the text's length.
    uint64_t stretch = std::numeric_limits<uint32_t>::max();
    b.font.weight = normal;
    b.color.reset();
    if (p < pieces.size()) {
      const auto [s, e] = pieces[p];
      if (pos < s) {
        stretch = s - pos;
      } else {
        stretch = e - s;
        b.font.weight = heavy;
        b.color = color;
      }
    }
    size_t end = std::min<uint64_t>(at + stretch, len);
    while (end < len && is_utf8_continuation(flow.text[end])) ++end;
    for (uint32_t t = static_cast<uint32_t>(end - at); t > 0;) {
      // A shaped piece may not cross a level run, so a longer stretch is shaped in several steps.
      const uint32_t k = std::min(t, b.run_len[b.filler.byte_pos]);
      std::expected<ShapedPiece, uint32_t> piece = flow.shape_piece(b, k);
      if (!piece) klib::fatal("a marked stretch runs past its level run");
      if (!flow.break_lines(b, std::move(*piece))) {
        stopped = true;
        break;
      }
      t -= k;
    }
  }
  flow.finish_lines(b);
  if (flow.lines.empty()) flow.finish_empty(b);
  return len - std::min(b.filler.byte_pos, len);
}

void TextParagraph::set_text(std::string_view t) {
  text = rp_uncommon_chars ? without_uncommon_chars(t) : std::string(t);
  const bool was = layouted;
  reset_measure(/*drop_paras=*/false);
  if (auto_relayout && was) relayout(width);
}

void TextParagraph::set_style(const TextParaStyle& s) {
  if (s == style) return;
  style = s;
  const bool was = layouted;
  reset_measure(/*drop_paras=*/true);
  if (auto_relayout && was) relayout(width);
}

// New text keeps `paras` so measure() can reuse unchanged paragraphs; a new style must drop them,
// because their pieces were shaped with the old font.
void TextParagraph::reset_measure(bool drop_paras) {
  measured = layouted = measured_not_enough = false;
  measured_to = 0;
  if (drop_paras) paras.clear();
}

uint32_t TextParagraph::pass(SinglePara& para, float max_width, uint32_t budget, TextAlign align, bool wb) {
  TextLayoutFlow& f = para.f;
  FlowBuilder b = f.analyze_bidi(style.font, style.px_em, max_width);
  b.filler.budget = budget;
  b.align = align;
  b.filler.word_break = wb;
  if (auto* marker = std::get_if<TextParaStylerColorsMarkerRaw>(&styler))
    return marker->layout_runs(f, b, para.cluster);
  if (b.done(f)) {
    f.finish_empty(b);
    return 0;
  }
  f.layout_runs(b);
  const auto left_out = static_cast<uint32_t>(f.text.size() - b.filler.byte_pos);
  f.finish_lines(b);
  // measure() reads lines.front() without a check, so a flow that produced no line is finished as
  // an empty one.
  if (f.lines.empty()) f.finish_empty(b);
  return left_out;
}

void TextParagraph::measure() {
  if (measured && !measured_not_enough) return;
  measured = true;
  max_width_px = 0;
  const size_t len = text.size();
  size_t end = len;
  if (max_line == kNoLimit || len == 0 || len <= max_line) {
    end = len;
  } else if (measured_to > 0) {
    // Second cycle: the prefix left room under the limit, so everything is measured. With max_line
    // 3 and 1000 ASCII bytes without separators, the first cycle covers 384 bytes and this one all
    // 1000.
    measured_not_enough = false;
    measured_to = len;
  } else {
    end = limited_measure_end(text, max_line);
    measured_to = end;
  }
  if (auto* marker = std::get_if<TextParaStylerColorsMarkerRaw>(&styler)) marker->p = 0;
  std::vector<ParaSpan> spans;
  split_paragraphs(std::string_view(text).substr(0, end), spans);
  for (size_t i = 0; i < spans.size(); ++i) {
    const std::string_view t = std::string_view(text).substr(spans[i].start, spans[i].len);
    // The first difference discards that paragraph and all after it: going from "a\nb\nc" to
    // "a\nx\nc" keeps only "a".
    if (i >= paras.size() || paras[i].f.text != t) {
      paras.resize(i);
      paras.emplace_back();
      paras[i].f.text = std::string(t);
    }
    SinglePara& para = paras[i];
    para.cluster = spans[i].start;
    para.f.bd_flat_ty = bd_flat_ty;
    pass(para, std::numeric_limits<float>::infinity(), kNoLimit, TextAlign::Start, false);
    max_width_px = std::max(max_width_px, para.f.lines.front().total_width);
    para.lines.clear();
    para.top = para.height = 0;
  }
  paras.resize(spans.size());
}

void TextParagraph::relayout(float nw) {
  if (measured && layouted) {
    if (nw == width) return;
    // Both widths must hold the natural width: lines wrapped at a narrower old width would need
    // joining, which aligning cannot do.
    if (nw >= max_width_px && width >= max_width_px) {
      for (SinglePara& para : paras) {
        if (!para.f.lines.empty()) para.f.align_lines(style.align, nw);
      }
      width = nw;
      if (selectable) layout_lines();
      return;
    }
  }
  do {
    relayout_cycle(nw);
  } while (measured_not_enough);
  layouted = true;
  tex_refreshed = false;
}

void TextParagraph::relayout_cycle(float nw) {
  measure();
  width = nw;
  const float h = style.px_em * style.line_height_ratio;
  const float gap = style.px_em * style.para_spacing_ratio;
  uint32_t budget = max_line;
  float y = 0;
  bool enough = false;
  layouted_to = 0;
  // measure() may have moved this forward-only cursor past the ranges; without the reset they
  // would be skipped here.
  if (auto* marker = std::get_if<TextParaStylerColorsMarkerRaw>(&styler)) marker->p = 0;
  size_t i = 0;
  for (; i < paras.size() && budget != 0; ++i) {
    SinglePara& para = paras[i];
    if (i > 0) y += gap;
    // At width 0 each paragraph takes one line height and no budget: three at the default style
    // give 3 * 24 + 2 * 4 = 80.
    if (nw == 0) {
      para.lines.clear();
      y += h;
      continue;
    }
    const uint32_t left_out = pass(para, nw, budget, style.align, word_break == WordBreak::All);
    layouted_to = para.cluster + para.f.text.size() - left_out;
    const auto n = static_cast<uint32_t>(para.f.lines.size());
    const uint32_t m = std::max(n, 1u);
    if (m < budget) {
      budget -= m;
    } else {
      budget = 0;
      // The limit is reached, but a last line with room could still take unmeasured text. At width
      // 100, a last line of 99 counts as full and one of 98 does not.
      if (left_out > 0 || para.f.lines.back().total_width + 1.0f >= nw) enough = true;
    }
    para.top = y;
    para.height = static_cast<float>(n) * h;
    para.lines.clear();
    uint32_t cluster = para.cluster;
    for (const MeasuredLine& line : para.f.lines) {
      para.lines.push_back({cluster, line.str_len, y});
      cluster += line.str_len;
      y += h;
    }
  }
  // Paragraphs remain after the budget ran out, which proves the measured text sufficient;
  // clearing their lines keeps them from being drawn.
  if (i < paras.size()) {
    for (; i < paras.size(); ++i) paras[i].lines.clear();
    enough = true;
  }
  if (max_line != kNoLimit) {
    if (!text.empty() && max_line < text.size() && !enough && measured_to < text.size()) measured_not_enough = true;
    layout_max_line_enough = enough;
  }
  if (selectable) layout_lines();
  height = y;
}

}  // namespace kgui
