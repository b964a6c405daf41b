/*
 * Turns an x on one laid-out line into a text offset and a caret position. Building sorts the
 * pushed items, appends the two edge items, derives the segments and lets the caret pass write
 * ownership flags and caret redirects; settling may then swap two of those redirects. A hit finds
 * the segment that owns x, follows the space redirect to an item, picks a half of that item and
 * lets a caret redirect override the answer. Segments and redirects refer to items by index, so
 * the items must keep their order after the build, and a reset must come before the line is
 * refilled.
 */
#include "kgui/text/text_hit_test_line/text_hit_test_line.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "klib/macros/fatal.h"

namespace kgui {
namespace {

constexpr uint8_t kLeft = HitTestSegFlags::INCLUDE_LEFT;
constexpr uint8_t kRight = HitTestSegFlags::INCLUDE_RIGHT;
constexpr uint8_t kMaxLevel = 126;

bool odd(uint8_t lv) { return (lv & 1) != 0; }

// Indexes stored in segments and redirects go stale if the items change after a build; this check
// ends the program instead of reading past the vector.
template <class T>
const T& at(const std::vector<T>& v, size_t i) {
  if (i >= v.size()) klib::fatal("a hit-test line names an index past its end");
  return v[i];
}

}  // namespace

// The width tie-break puts a zero-width edge item ahead of a wider cluster at the same x. Segments
// equal in both keep their push order, which leaves the right edge item after a zero-width last
// cluster.
void sort_segments(std::span<HitTestSeg> segs) {
  std::stable_sort(segs.begin(), segs.end(), [](const HitTestSeg& a, const HitTestSeg& b) {
    return a.left < b.left || (a.left == b.left && a.width < b.width);
  });
}

void TextHitTestLine::reset() {
  // Segment ids may restart at 0 because both maps keyed by them are emptied here too.
  text_pieces = text_items = seg_id = 0;
  items.clear();
  line.segs.clear();
  redirects.clear();
  caret_redirects.clear();
}

// `from` is the box edge and `to` the text edge, in either order. The one flag set makes the
// segment own `from` and leave `to` to the text: 0 to 30 gives [0,30] owning 0, while 0 to -5
// gives [-5,0], again owning 0.
void TextHitTestLine::push_edge(float from, float to, uint32_t item_idx, uint8_t level, bool include_left,
                                bool before) {
  const uint32_t id = seg_id++;
  const float lo = std::min(from, to);
  line.segs.push_back({lo, std::max(from, to) - lo, {id, item_idx, true, level}, include_left ? kLeft : kRight});
  redirects[id] = {item_idx, before};
}

void TextHitTestLine::build(uint32_t start, uint32_t end, float width) {
  line.segs.clear();
  redirects.clear();
  caret_redirects.clear();
  if (items.empty()) return;
  const auto n = static_cast<uint32_t>(items.size());
  ++text_pieces;
  text_items += n;

  // A lone zero-width item is the line's single caret stop. It gets no edge items; the space on
  // both sides redirects straight to item 0, so the whole box answers its offset.
  if (n == 1 && items[0].width == 0) {
    TextItem& item = items[0];
    const float l = item.left;
    item.seg_id = seg_id++;
    line.segs.push_back({l, 0, {item.seg_id, 0, false, item.bd_lv}, kLeft | kRight});
    if (l != 0) push_edge(0, l, 0, item.bd_lv, l > 0, l > 0);
    if (width != l) push_edge(width, l, 0, item.bd_lv, l > width, l > width);
    sort_segments(line.segs);
    return;
  }

  std::stable_sort(items.begin(), items.end(), [](const TextItem& a, const TextItem& b) {
    return a.left < b.left || (a.left == b.left && a.width < b.width);
  });
  // The base is the lowest level present on this line, not the paragraph's level: levels 1, 2, 1
  // give base 1 and a right-to-left line.
  uint8_t base_level = items[0].bd_lv;
  for (const TextItem& item : items) base_level = std::min(base_level, item.bd_lv);
  const bool rtl = odd(base_level);
  const float l = items.front().left;
  const float r = items.back().left + items.back().width;
  // n and n + 1 name the edge items before they exist. The left one must therefore be appended
  // first and the right one second, with nothing pushed in between.
  if (l != 0) push_edge(0, l, n, base_level, l > 0, l > 0);
  items.push_back(
      {rtl ? end : start, UINT32_MAX, l, 0, base_level, rtl ? TextItemFake::PieceEnd : TextItemFake::PieceStart});
  if (r != width) push_edge(width, r, n + 1, base_level, r > width, r > width);
  items.push_back(
      {rtl ? start : end, UINT32_MAX, r, 0, base_level, rtl ? TextItemFake::PieceStart : TextItemFake::PieceEnd});

  // Space segments pushed so far stay ahead of this index, out of the caret pass, which takes
  // neighbours in the span for visual neighbours. The full sort can follow because redirects are
  // keyed by segment id, not position.
  const size_t first = line.segs.size();
  for (uint32_t k = 0; k < n + 2; ++k) {
    TextItem& item = items[k];
    item.seg_id = seg_id + k;
    line.segs.push_back({item.left, item.width, {item.seg_id, k, false, item.bd_lv}, kLeft | kRight});
  }
  seg_id += n + 2;
  sort_segments(std::span<HitTestSeg>(line.segs).subspan(first));
  caret_pass(first, base_level);
  sort_segments(line.segs);
}

// Walks the item segments left to right with a stack of open embedding levels; at each boundary (step 1) and
// at the close of every run (rules A to D, in that order, a later rule overwriting an earlier one) it decides
// which item and which x each half of a segment stands for.
void TextHitTestLine::caret_pass(size_t first, uint8_t base_level) {
  std::span<HitTestSeg> s(line.segs.data() + first, line.segs.size() - first);
  const size_t m = s.size();
  const uint8_t base = base_level & 1;
  auto seg = [&](size_t k) -> HitTestSeg& {
    if (k >= m) klib::fatal("a hit-test rule names a segment past the line");
    return s[k];
  };
  auto lv = [&](size_t k) { return seg(k).meta.bd_lv; };
  // 0 when the segment runs in the base direction, 1 when it runs against it.
  auto par = [&](size_t k) { return static_cast<uint8_t>((lv(k) & 1) ^ base); };
  auto item = [&](size_t k) { return seg(k).meta.item_idx; };
  auto right = [&](size_t k) { return seg(k).right(); };
  // The segment at the line's logical end: rightmost on a left-to-right base, leftmost otherwise.
  const size_t last = base == 0 ? m - 1 : 0;
  auto insert = [&](size_t k, bool leading, uint32_t item_idx, float x, bool before) {
    caret_redirects[caret_key(seg(k).meta.id, leading)] = {item_idx, x, before};
  };
  auto set = [&](size_t k, uint8_t bit) { seg(k).flg |= bit; };
  auto clear = [&](size_t k, uint8_t bit) { seg(k).flg &= static_cast<uint8_t>(~bit); };

  std::vector<std::pair<size_t, uint8_t>> stack{{0, lv(0)}};
  uint8_t prev = base_level;
  for (size_t i = 1; i < m; ++i) {
    const uint8_t li = lv(i);
    // Step 1: the trailing half of an inner segment goes to its logical neighbour, which also
    // takes over the shared boundary. With clusters [0,10) and [10,20) left to right, x 7 answers
    // the second at caret 10. The outermost two segments have no neighbour on one side and are
    // skipped.
    if (i < m - 1) {
      const size_t j = odd(li) ? i - 1 : i + 1;
      clear(i, odd(li) ? kLeft : kRight);
      const TextItem& target = at(items, item(j));
      insert(i, false, item(j), odd(li) ? target.left + target.width : target.left, true);
    }
    if (li > prev) {
      // A jump of several levels opens one entry per level, all starting at i, so that the closing
      // loop below finds a start for each level it leaves.
      while (stack.back().second < li) {
        if (stack.back().second >= kMaxLevel) klib::fatal("a bidi level above 126 in a hit-test line");
        stack.push_back({i, static_cast<uint8_t>(stack.back().second + 1)});
      }
      if (stack.back().second != li) klib::fatal("the hit-test level stack lost its level");
    }
    if (li < prev) {
      for (int t = prev - 1; t >= li; --t) {
        if (stack.empty()) klib::fatal("the hit-test level stack is empty");
        const size_t r = stack.back().first;
        // Closing level t + 1: a precedes the run, b and c are its first and last segments, d
        // follows it. Example: P [0,10), Q [10,20) at level 0, then R3 [20,30), R2 [30,40), R1
        // [40,50) at level 1. On reaching the right edge item, a is Q, b is R3, c is R1 and d is
        // the edge.
        const size_t a = r - 1, b = r, c = i - 1, d = i;
        // Rule A: the segment before the run.
        if (lv(a) == t && odd(lv(a)) != odd(lv(c))) {
          if (odd(lv(a))) {
            if (par(b) == 0 && par(a) == 1) clear(a, kRight);
            if (par(a) == 1) insert(a, true, item(a), right(c), false);
          } else {
            size_t p = c;
            if (par(a) == 0) {
              set(a, kRight);
              p = a;
            }
            // In the example Q's trailing half now names R1, the run's logical start, at x 20, and
            // Q gets its right boundary back.
            insert(a, false, item(c), right(p), true);
          }
        }
        // Rule B: the run's first segment.
        if (lv(b) - t == 0 || lv(b) - t == 1) {
          if (odd(lv(b))) {
            if (par(a) == 1 && par(b) == 0) set(b, kLeft);
            const size_t q = odd(lv(d)) ? last : d;
            const size_t p = par(b) == 1 ? q : b;
            // R3's trailing half is the logical end of the run, so it names what follows: the
            // right edge item at x 50.
            insert(b, false, item(q), seg(p).left, true);
          } else {
            if (par(a) == 0 || par(b) == 1) clear(b, kLeft);
            if (par(b) == 1) insert(b, true, item(b), seg(d).left, false);
          }
        }
        // Rule C: the run's last segment.
        if (lv(c) - t == 0 || lv(c) - t == 1) {
          if (odd(lv(c))) {
            if (par(c) == 1) {
              clear(c, kRight);
              // R1's leading half keeps its own item, but the caret moves to x 20, where the text
              // before the run ends.
              insert(c, true, item(c), right(a), false);
            }
          } else {
            if (par(c) == 0 && par(d) == 1) set(c, kRight);
            const size_t q = odd(lv(a)) ? a : last;
            const size_t p = par(c) == 0 ? c : a;
            insert(c, false, item(q), right(p), true);
          }
        }
        // Rule D: the segment after the run.
        if (lv(d) == t && odd(lv(b)) != odd(lv(d))) {
          if (odd(lv(d))) {
            size_t p = b;
            if (par(d) == 0) {
              set(d, kLeft);
              p = d;
            }
            // Mirror of rule A: the trailing side of a right-to-left d faces a left-to-right run,
            // whose logical start is its leftmost segment b.
            insert(d, false, item(b), seg(p).left, true);
          } else {
            if (par(c) == 0 && par(d) == 1) clear(d, kLeft);
            if (par(d) == 1) insert(d, true, item(d), seg(b).left, false);
          }
        }
        // Dropping the closed level lets the next, lower t find its own run start on top.
        while (!stack.empty() && stack.back().second > t) {
          if (stack.size() == 1) klib::fatal("the hit-test level stack would lose its bottom");
          stack.pop_back();
        }
      }
    }
    prev = li;
  }
}

std::optional<SettledCaret> TextHitTestLine::settle_end_run_caret() {
  std::optional<size_t> e, s;
  for (size_t k = 0; k < items.size(); ++k) {
    if (!e && items[k].fake == TextItemFake::PieceEnd) e = k;
    if (!s && items[k].fake == TextItemFake::PieceStart) s = k;
  }
  if (!e || !s) return std::nullopt;
  const size_t lo = std::min(*e, *s);
  // The edge items must directly follow at least one text item; a line built from a lone
  // zero-width item has none and leaves here.
  if (lo == 0 || std::max(*e, *s) != lo + 1) return std::nullopt;
  const uint8_t a = items[*e].bd_lv;
  size_t run_lo, run_hi, x_end, x_in;
  float g;
  if (odd(a)) {
    if (items[0].bd_lv == a) return std::nullopt;
    size_t k = 1;
    while (k < lo && items[k].bd_lv > a) ++k;
    if (k >= lo || items[k].bd_lv < a) return std::nullopt;
    run_lo = 0, run_hi = k - 1, x_end = 0, x_in = k - 1;
    if (std::fabs(items[*e].left - items[0].left) > 0.01f) return std::nullopt;
    g = items[x_in].left + items[x_in].width;
  } else {
    if (items[lo - 1].bd_lv == a) return std::nullopt;
    std::optional<size_t> found;
    for (size_t k = lo - 1; k-- > 0;) {
      if (items[k].bd_lv <= a) {
        found = k;
        break;
      }
    }
    if (!found || items[*found].bd_lv < a) return std::nullopt;
    run_lo = *found + 1, run_hi = lo - 1, x_end = lo - 1, x_in = *found + 1;
    if (std::fabs(items[*e].left - (items[lo - 1].left + items[lo - 1].width)) > 0.01f) return std::nullopt;
    g = items[x_in].left;
  }
  // Space segments carry the indexes of edge items, so a lookup by text item index cannot return
  // one.
  auto seg_of = [&](size_t idx) -> const HitTestSeg* {
    for (const HitTestSeg& sg : line.segs) {
      if (sg.meta.item_idx == idx) return &sg;
    }
    return nullptr;
  };
  const HitTestSeg* s1 = seg_of(x_end);
  const HitTestSeg* s2 = seg_of(x_in);
  if (!s1 || !s2) return std::nullopt;
  // k1 is the half of the outermost item facing the line's end, k2 the half of the innermost item
  // facing the base-direction text. For R1 and R3 of the caret pass example these are R1's leading
  // and R3's trailing half.
  const auto k1 = caret_key(s1->meta.id, ((a ^ items[x_end].bd_lv) & 1) != 0);
  const auto k2 = caret_key(s2->meta.id, ((a ^ items[x_in].bd_lv ^ 1) & 1) != 0);
  auto v1 = caret_redirects.find(k1);
  auto v2 = caret_redirects.find(k2);
  if (v1 == caret_redirects.end() || v2 == caret_redirects.end()) return std::nullopt;
  const uint32_t i1 = v1->second.item_idx, i2 = v2->second.item_idx;
  // There k1 holds R1 at 20 and k2 the right edge at 50. After the swap a point near the line's
  // end answers the end offset at 50, and a second call fails this test.
  if (i1 >= run_lo && i1 <= run_hi && (i2 < run_lo || i2 > run_hi) && v1->second.x != v2->second.x) {
    std::swap(v1->second, v2->second);
    // When the swapped outer half is a leading one, a probe of that item would now return the
    // line's end. Its offset is handed back with g, the run's inner edge, to correct the caret
    // table.
    return SettledCaret{odd(a) != odd(items[x_end].bd_lv), items[x_end].id, g};
  }
  return std::nullopt;
}

std::optional<HitX> TextHitTestLine::hit_x(float x) const {
  const auto& segs = line.segs;
  if (segs.empty()) return std::nullopt;
  auto owns = [x](const HitTestSeg& s) {
    return (s.left < x && x < s.right()) || (x == s.left && (s.flg & kLeft)) || (x == s.right() && (s.flg & kRight));
  };
  const HitTestSeg* found = nullptr;
  for (size_t lo = 0, hi = segs.size(); lo < hi;) {
    const size_t mid = lo + (hi - lo) / 2;
    const HitTestSeg& s = segs[mid];
    if (owns(s)) {
      found = &s;
      break;
    }
    if (s.left <= x) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (!found) {
    // On a boundary the halving can step past the segment that owns it (a segment starting at x without
    // INCLUDE_LEFT sends the search right, away from its neighbour ending at x with INCLUDE_RIGHT): the
    // segments around x decide before the nearest-segment search below.
    const auto ub =
        std::upper_bound(segs.begin(), segs.end(), x, [](float v, const HitTestSeg& s) { return v < s.left; });
    for (auto it = ub; it != segs.begin();) {
      --it;
      if (owns(*it)) {
        found = &*it;
        break;
      }
      // Zero-width segments do not end the walk, since a wider one that reaches x may still lie
      // behind them.
      if (it->left < x && it->right() < x && it->width > 0) break;
    }
  }
  if (!found) {
    // No flag claims x. Past the outer segments there is no answer; otherwise the search below
    // accepts a segment touching x at either end, whatever its flags.
    if (x < segs.front().left || x > segs.back().right()) return std::nullopt;
    for (size_t lo = 0, hi = segs.size(); lo < hi;) {
      const size_t mid = lo + (hi - lo) / 2;
      const HitTestSeg& s = segs[mid];
      if (s.left > x) {
        hi = mid;
      } else if (x <= s.right()) {
        found = &s;
        break;
      } else {
        lo = mid + 1;
      }
    }
    if (!found) return std::nullopt;
  }
  float rel = x - found->left;
  uint32_t idx = found->meta.item_idx;
  if (auto r = redirects.find(found->meta.id); r != redirects.end()) {
    idx = r->second.first;
    // rel becomes relative to the target item: zero or negative before it, at least its width
    // after it. Space [0,10] before an item at 10 turns x 5 into -5, which selects the item's left
    // half.
    if (r->second.second) {
      rel -= found->width;
    } else {
      rel += at(items, idx).width;
    }
  }
  const TextItem& item = at(items, idx);
  // The exact middle counts as the left half, which is the leading half left to right and the
  // trailing half right to left.
  const bool leading = (rel <= 0.5f * item.width) != odd(item.bd_lv);
  if (auto c = caret_redirects.find(caret_key(item.seg_id, leading)); c != caret_redirects.end()) {
    return HitX{c->second.item_idx, at(items, c->second.item_idx).id, !c->second.before, c->second.x};
  }
  const float cx = rel <= 0.5f * item.width ? item.left : item.left + item.width;
  const bool side = odd(item.bd_lv) ? rel <= item.width : rel >= 0;
  return HitX{idx, item.id, side, cx};
}

std::optional<HitX> TextHitTestLine::hit_x_nearest(float x) const {
  if (std::optional<HitX> h = hit_x(x)) return h;
  const auto& segs = line.segs;
  if (segs.empty()) return std::nullopt;
  // Outside every segment, or between two that do not touch: the nearer edge of the nearest segment.
  float best = segs.front().left;
  float dist = std::numeric_limits<float>::infinity();
  for (const HitTestSeg& s : segs) {
    for (float edge : {s.left, s.right()}) {
      // The strict comparison keeps the earlier edge on a tie.
      if (std::fabs(edge - x) < dist) {
        dist = std::fabs(edge - x);
        best = edge;
      }
    }
  }
  std::optional<HitX> h = hit_x(best);
  assert(h && "a segment's own edge hits nothing");
  return h;
}

std::optional<HitX> TextHitTestLine::hit_for_line_move(std::span<const MeasuredLine> lines, size_t row, float x) const {
  const auto& segs = line.segs;
  if (segs.empty()) return std::nullopt;
  const auto lb =
      std::lower_bound(segs.begin(), segs.end(), x, [](const HitTestSeg& s, float v) { return s.left < v; });
  const auto c = static_cast<size_t>(lb - segs.begin());
  // An infinite default makes a side without a stop lose the comparison. With clusters 10 wide
  // from 0, x 4 gives e 0 and f 10 and picks 0; x 5 is a tie and also picks the left stop.
  float e = -std::numeric_limits<float>::infinity();
  for (size_t k = std::min(c + 1, segs.size() - 1) + 1; k-- > 0;) {
    const HitTestSeg& s = segs[k];
    if (!s.meta.is_ext && s.left <= x) {
      e = x >= s.right() ? s.right() : s.left;
      break;
    }
  }
  float f = std::numeric_limits<float>::infinity();
  for (size_t k = c > 0 ? c - 1 : 0; k < segs.size(); ++k) {
    const HitTestSeg& s = segs[k];
    if (!s.meta.is_ext && s.right() >= x) {
      f = x <= s.left ? s.left : s.right();
      break;
    }
  }
  float xp = x - e <= f - x ? e : f;
  if (!std::isfinite(xp)) {
    assert(false && "no caret stop on a hit-test line");
    return hit_x_nearest(x);
  }
  if (row >= lines.size()) klib::fatal("a line move names a line past the paragraph");
  const MeasuredLine& ml = lines[row];
  // A line without text has no earlier character to step back to, so its stop is kept.
  const bool empty = ml.parts.empty() || (ml.parts.size() == 1 && ml.parts[0].piece_idx && ml.parts[0].str_len == 0);
  if (row + 1 < lines.size() && !empty) {
    // The end of a wrapped line is the next line's start: stop before the last character instead.
    if (odd(ml.bd_lv) && xp <= ml.parts.front().left) {
      auto it = std::find_if(segs.begin(), segs.end(), [&](const HitTestSeg& s) { return s.right() == xp; });
      for (; it != segs.end(); ++it) {
        if (!it->meta.is_ext && xp < it->right()) {
          xp = xp == it->left ? it->right() : it->left;
          break;
        }
      }
    } else if (!odd(ml.bd_lv) && xp >= ml.parts.back().left + ml.parts.back().width) {
      // Example: clusters end at 30 and x is 80, so xp is 30. The walk back passes the space
      // segment and the zero-width edge item, reaches [20,30) and moves xp to 20, the start of the
      // last cluster.
      auto it = std::find_if(segs.rbegin(), segs.rend(), [&](const HitTestSeg& s) { return s.left == xp; });
      for (; it != segs.rend(); ++it) {
        if (!it->meta.is_ext && xp > it->left) {
          xp = xp == it->right() ? it->left : it->right();
          break;
        }
      }
    }
  }
  return hit_x_nearest(xp);
}

}  // namespace kgui
