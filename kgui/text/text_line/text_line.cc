#include "kgui/text/text_line/text_line.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/text/tools/unicode_tools.h"

namespace kgui {
namespace {

// A cluster of a group in visual order: its glyphs [first, end), its byte start relative to the group, its
// byte length, and its width.
struct Cluster {
  size_t first = 0, end = 0;
  uint32_t start = 0, len = 0;
  float width = 0;
};

// The clusters of a group, left to right. A cluster's byte length is the last non-zero str_len of its glyphs
// in reading order (the shaper puts it on one glyph and 0 on the others).
std::vector<Cluster> clusters_of(const TextShapedGroup& g) {
  std::vector<Cluster> out;
  const auto& glyphs = g.pos_list;
  for (size_t i = 0; i < glyphs.size();) {
    Cluster c{i, i, glyphs[i].first.cluster, 0, 0};
    while (c.end < glyphs.size() && glyphs[c.end].first.cluster == c.start) {
      const uint32_t len = glyphs[c.end].first.str_len;
      if (len != 0 && (!g.reversed || c.len == 0)) c.len = len;
      c.width += glyphs[c.end].second.x_advance;
      ++c.end;
    }
    out.push_back(c);
    i = c.end;
  }
  return out;
}

bool holds(const TextShapedGroup& g, bool rtl, uint32_t pos) {
  const uint32_t end = g.cluster + g.str_len;
  return g.reversed == rtl ? g.cluster <= pos && pos <= end : g.cluster < pos && pos < end;
}

// Down to a character boundary, within the text.
uint32_t floor_boundary(std::string_view text, uint32_t pos) {
  pos = std::min(pos, len32(text));
  while (pos > 0 && pos < text.size() && (static_cast<uint8_t>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

[[maybe_unused]] bool on_boundary(std::string_view text, uint32_t pos) {
  return pos <= text.size() && (pos == text.size() || (static_cast<uint8_t>(text[pos]) & 0xC0) != 0x80);
}

}  // namespace

TextLine::TextLine(std::string_view t, FontProperties f, float em, FontRegistry* reg)
    : text(t), px_em(em), font(std::move(f)), registry(reg) {
  shape();
}

void TextLine::shape() {
  FontRegistry& fonts = registry != nullptr ? *registry : font_registry();
  std::vector<uint8_t> levels;
  TextShapedRes res;
  {
    auto data = fonts.lock();
    bidi_levels(text, ParaDir::Auto, levels);
    shape_text_with_fallback(res, fonts, *data, font, text, levels, px_em);
  }
  shape_res = std::move(res);
}

HitPos TextLine::index_at_x(float x) const {
  const auto& groups = shape_res.groups;
  const bool rtl = shape_res.rtl;
  const uint32_t n = len32(text);
  if (n == 0 || groups.empty()) return {0, false};
  if (x == 0 || x >= shape_res.meta.total_width) {
    const bool edge = (x == 0) != rtl;
    return edge ? HitPos{0, true} : HitPos{n, false};
  }

  // The first group whose right edge lies past x (the last one at worst).
  size_t gi = 0;
  float left = 0;
  while (gi + 1 < groups.size() && left + groups[gi].meta.total_width <= x) left += groups[gi++].meta.total_width;
  // On the left edge of a group of the other direction right after one of the line's: the point belongs to
  // the earlier group's end.
  if (gi > 0 && x == left && groups[gi].reversed != rtl && groups[gi - 1].reversed == rtl) {
    --gi;
    left -= groups[gi].meta.total_width;
  }
  const TextShapedGroup& g = groups[gi];
  const std::vector<Cluster> clusters = clusters_of(g);
  if (clusters.empty()) return {g.cluster, true};
  size_t ci = 0;
  float cl_left = left;
  while (ci + 1 < clusters.size() && cl_left + clusters[ci].width <= x) cl_left += clusters[ci++].width;
  const Cluster& cl = clusters[ci];
  const uint32_t c = g.cluster + cl.start;
  const bool in_left = x < cl_left + cl.width * 0.5f;
  const bool r = g.reversed;

  HitPos result, candidate;
  if (in_left == r) {  // on the half where the character ends in reading order
    result = {c + cl.len, false};
    if (result.pos != g.cluster + g.str_len || g.str_len == 0) return result;
    candidate = {g.cluster, true};
  } else {
    result = {c, true};
    if (c != g.cluster || g.str_len == 0) return result;
    candidate = {g.cluster + g.str_len, false};
  }
  // Where a run of the other direction meets the line's own, the caret positions of the group's two ends may
  // have swapped sides; only then the other end is the one drawn at this edge.
  const float right = left + g.meta.total_width;
  const bool swapped = std::fabs(x_of_index(g.cluster) - (r ? left : right)) < 0.01f &&
                       std::fabs(x_of_index(g.cluster + g.str_len) - (r ? right : left)) < 0.01f;
  return swapped ? candidate : result;
}

float TextLine::x_of_index(uint32_t pos) const {
  const uint32_t n = len32(text);
  const bool rtl = shape_res.rtl;
  if (n == 0 || pos >= n) return n != 0 && !rtl ? shape_res.meta.total_width : 0;
  float left = 0;
  for (const TextShapedGroup& g : shape_res.groups) {
    if (!holds(g, rtl, pos)) {
      left += g.meta.total_width;
      continue;
    }
    const std::vector<Cluster> clusters = clusters_of(g);
    float passed = 0;
    uint32_t cursor = g.cluster;
    auto walk = [&](const Cluster& cl) {
      if (cursor + cl.len > pos) return false;
      cursor += cl.len;
      passed += cl.width;
      return true;
    };
    if (!g.reversed) {
      for (const Cluster& cl : clusters) {
        if (!walk(cl)) break;
      }
      return left + passed;
    }
    for (auto it = clusters.rbegin(); it != clusters.rend(); ++it) {
      if (!walk(*it)) break;
    }
    return left + g.meta.total_width - passed;
  }
  return rtl ? 0 : shape_res.meta.total_width;  // no group holds it: a broken shaping invariant
}

std::pair<bool, uint32_t> TextLine::move_caret(uint32_t caret, CaretDirection dir, bool by_word) const {
  const uint32_t n = len32(text);
  const bool rtl = shape_res.rtl;
  auto result = [caret](uint32_t to) { return std::pair{to != caret, to}; };
  switch (dir) {
    case CaretDirection::Start: return result(0);
    case CaretDirection::End: return result(n);
    case CaretDirection::Right:
    case CaretDirection::Left: break;
    default: return {false, 0};
  }
  const bool right = dir == CaretDirection::Right;
  if (!shape_res.multi_c_symbol) return result(next_caret_index(text, caret, right != rtl, by_word));

  // A visual step: the groups walked in the direction of travel; a group's near edge is where the caret
  // enters it, its far edge where it leaves it.
  const auto& all = shape_res.groups;
  const size_t count = all.size();
  if (count == 0) return {false, caret};
  auto group = [&](size_t i) -> const TextShapedGroup& { return right ? all[i] : all[count - 1 - i]; };
  auto forward_in = [&](const TextShapedGroup& g) { return right != g.reversed; };  // travel runs in reading order
  auto near_edge = [&](const TextShapedGroup& g) { return forward_in(g) ? g.cluster : g.cluster + g.str_len; };
  auto far_edge = [&](const TextShapedGroup& g) { return forward_in(g) ? g.cluster + g.str_len : g.cluster; };
  const uint32_t travel_end = right != rtl ? n : 0;  // the line's visual end in the direction of travel
  const uint32_t travel_start = right != rtl ? 0 : n;
  if (caret == travel_end) return {false, caret};

  size_t cur = 0;
  if (caret == travel_start) {
    caret = near_edge(group(0));
  } else {
    while (cur < count && !holds(group(cur), rtl, caret)) ++cur;
    if (cur == count) return {false, caret};
    if (caret == far_edge(group(cur)) && cur + 1 < count) caret = near_edge(group(++cur));
  }

  for (;;) {
    const TextShapedGroup& g = group(cur);
    size_t run_end = cur + 1;
    uint32_t others = 0;
    while (run_end < count && group(run_end).reversed == g.reversed) others += group(run_end++).str_len;
    const bool fwd = forward_in(g);
    const uint32_t far = fwd ? g.cluster + g.str_len + others : g.cluster - others;
    const uint32_t lo = fwd ? caret : far, hi = fwd ? far : caret;
    const std::string_view span(text.data() + lo, hi - lo);
    if (by_word && !has_word(span) && run_end < count) {
      cur = run_end;
      caret = near_edge(group(cur));
      continue;
    }
    uint32_t to = far;
    if (lo < hi) to = lo + next_caret_index(span, caret - lo, fwd, by_word);
    if (g.reversed != rtl && to == far) to = run_end < count ? near_edge(group(run_end)) : travel_end;
    return result(to);
  }
}

uint32_t TextLine::delete_range(uint32_t a, uint32_t b) {
  if (a < b) {
    replace_byte_range(text, a, b, {});
    shape();
  }
  return a;
}

void replace_byte_range(std::string& text, uint32_t start, uint32_t end, std::string_view replacement) {
  assert(start <= end && on_boundary(text, start) && on_boundary(text, end) && "an edit off character boundaries");
  start = floor_boundary(text, start);
  end = std::max(start, floor_boundary(text, end));
  text.replace(start, end - start, replacement);
}

}  // namespace kgui
