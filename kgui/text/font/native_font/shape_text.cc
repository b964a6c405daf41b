/*
 * Turns a run of text and its bidi levels into positioned glyph groups in visual order. The work
 * sits on a stack of frames, each a byte range already shaped into its own buffer; the top frame's
 * cursor picks the next glyph group, which is emitted as glyphs, white space, zero-width entries
 * or font-less boxes, or handed to the missing-glyph search. Whatever is emitted is then consumed
 * from the frame's logical edge. Embedded text of a higher level gets a frame on top, finished
 * before the one below goes on. A run with no usable primary font ends before any frame is made.
 */
#include "kgui/text/font/native_font/shape_text.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "kgui/text/font/native_font/shape_call.h"
#include "kgui/text/font/native_font/shaped_run_count.h"
#include "kgui/text/font/native_font/style_query.h"
#include "kgui/text/font/native_font/text_chars.h"
#include "kgui/text/tools/unicode_tools.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

// Turns HarfBuzz positions back into pixels and must match the factor in shape_scale: an advance
// of 1280 is 10 px.
constexpr float kPosScale = 1.0f / 128.0f;

TextShapedMeta default_box_meta(float size) { return {false, size, -0.875f * size, 0.125f * size, 0}; }

bool is_odd(uint8_t level) { return (level & 1) != 0; }

}  // namespace

// Takes n bytes off the edge where visual order begins, the start in a left-to-right frame and the
// end in a right-to-left one, then skips the glyphs of those bytes. Clusters count from `base`,
// which stays put while start and end move: with base 10 and end 18, consuming 2 right to left
// gives end 16 and skips clusters of 6 and above.
void ShapeFrame::consume(uint32_t n) {
  unsigned len = 0;
  hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &len);
  // A cursor equal to the length is valid and means that the glyphs are used up.
  if (cursor > len) klib::fatal("shape frame: cursor beyond its buffer");
  if (!rtl) {
    start += n;
    while (cursor < len && infos[cursor].cluster < start - base) ++cursor;
  } else {
    end -= n;
    while (cursor < len && infos[cursor].cluster >= end - base) ++cursor;
  }
}

TextShapedGroup shape_without_font(std::string_view bytes, uint32_t base, bool reversed, float size) {
  TextShapedGroup g;
  g.meta = default_box_meta(size);
  g.str_len = static_cast<uint32_t>(bytes.size());
  g.cluster = base;
  g.reversed = reversed;
  // At 10 px three characters take 6.6 px each, 19.8 px in all, whatever their byte lengths.
  const float advance = 0.66f * size;
  for (uint32_t pos = 0; pos < bytes.size();) {
    TextChar c = char_at(bytes, pos, static_cast<uint32_t>(bytes.size()));
    g.pos_list.push_back({{c.len, static_cast<uint32_t>(c.value), pos}, {advance, 0, 0, 0}});
    pos += c.len;
  }
  g.meta.total_width = static_cast<float>(g.pos_list.size()) * advance;
  return g;
}

// Folds the group into the run's totals before it is moved away. fmin and fmax drop a NaN operand,
// so a NaN extent does not spoil the run's box.
void ShapeCall::emit(TextShapedGroup group) {
  y_min = std::fmin(y_min, group.meta.y_min);
  y_max = std::fmax(y_max, group.meta.y_max);
  total_width += group.meta.total_width;
  groups.push_back(std::move(group));
}

// `a` and `b` are offsets in the whole text. [a, b) must lie at the top frame's logical edge,
// because consume is told only a byte count and removes that many bytes there.
void ShapeCall::emit_without_font(uint32_t a, uint32_t b, bool reversed) {
  emit(shape_without_font(text.substr(a, b - a), a, reversed, size));
  stack.back().consume(b - a);
}

// Frames are still stacked only if the work stopped early; their raw buffer pointers would
// otherwise leak.
ShapeCall::~ShapeCall() {
  for (ShapeFrame& f : stack) pool.give(f.buffer);
}

namespace {

class Shaper {
 public:
  explicit Shaper(ShapeCall& call) : c_(call) {}

  void run() {
    while (!c_.stack.empty()) step();
  }

 private:
  uint8_t level_at(uint32_t pos) const { return c_.levels[pos]; }

  // Makes one move on the top frame: pops it when finished, pushes an embedded run, skips glyphs
  // without bytes, or settles one group. The frame and its glyph array are fetched anew each time,
  // since a push, a pop or the search for missing glyphs can change what is on top.
  void step() {
    ShapeFrame& f = c_.stack.back();
    unsigned n = 0;
    hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(f.buffer, &n);
    // A frame ends when either its glyphs or its bytes run out, and the two need not happen
    // together.
    if (f.cursor >= n || f.start >= f.end) {
      // Bytes left behind by a cluster that straddles a level change (levels no bidi resolution gives) still
      // take their place in the run.
      if (f.start < f.end) c_.emit_without_font(f.start, f.end, is_odd(f.level));
      c_.pool.give(f.buffer);
      c_.stack.pop_back();
      return;
    }
    const uint32_t p = infos[f.cursor].cluster + f.base;
    // Guards the level lookup below, which has no bounds check of its own.
    if (p >= c_.text.size()) klib::fatal("shaping: glyph cluster outside the text");
    const uint8_t lp = level_at(p);
    if (lp > f.level && push_embedded(f, lp)) return;

    GlyphGroup g = find_group(f, infos, n, lp);
    if (g.a >= g.b) {
      // Glyphs whose bytes were consumed already (clusters that straddle a level change).
      f.cursor = g.last;
      return;
    }
    decide(f, infos, g);
  }

  // An embedded run of higher level at the frame's logical edge gets a frame of its own.
  bool push_embedded(ShapeFrame& f, uint8_t lp) {
    // Measures the stretch of higher level touching the edge, in whole characters: forward from
    // the start, or backward from the end in a right-to-left frame.
    uint32_t sum = 0;
    if (!f.rtl) {
      for (uint32_t pos = f.start; pos < f.end && level_at(pos) > f.level;) {
        uint32_t len = char_at(c_.text, pos, f.end).len;
        sum += len;
        pos += len;
      }
    } else {
      for (uint32_t pos = f.end; pos > f.start;) {
        TextChar ch = char_before(c_.text, f.start, pos);
        if (level_at(pos - ch.len) <= f.level) break;
        sum += ch.len;
        pos -= ch.len;
      }
    }
    if (sum == 0) return false;  // the higher level is not at the edge: shape it with the frame
    // In a right-to-left frame [0, 10) with 4 embedded bytes at the edge this gives [6, 10).
    uint32_t s = f.rtl ? f.end - sum : f.start;
    uint32_t e = s + sum;
    hb_buffer_t* buf = c_.pool.take();
    bool rtl = is_odd(lp);
    // The embedded text is shaped afresh with the primary font and its own direction, even when
    // the frame below uses another font. Its clusters count from s, hence s as the new frame's
    // base.
    shape_run(c_.input, c_.primary->face, s, e, buf, rtl);
    // Done before the push, so `f` is not used once the stack may have moved its frames. The frame
    // below then resumes just past the embedded run.
    f.consume(sum);
    // The levels of the first bytes of the range's first and last characters, all above the frame's level, so
    // that every nested frame sits higher (levels that change inside a character would otherwise loop).
    uint8_t level = std::min(level_at(s), level_at(e - char_before(c_.text, s, e).len));
    c_.stack.push_back({0, buf, c_.primary, s, e, rtl, s, level});
    c_.bidi = true;
    return true;
  }

  // Chooses glyphs [first, last) from the cursor and the bytes [a, b) they stand for. A cluster of
  // several glyphs is a group by itself; otherwise the group is a stretch of one-glyph clusters at
  // the frame's level that are all found or all missing. Found, found, missing thus gives a group
  // of two, and the missing glyph waits for a later step.
  GlyphGroup find_group(const ShapeFrame& f, const hb_glyph_info_t* infos, unsigned n, uint8_t lp) const {
    GlyphGroup g;
    g.first = f.cursor;
    g.level = lp;
    g.reversed = is_odd(lp);
    const uint32_t i = f.cursor;
    const uint32_t c = infos[i].cluster;
    uint32_t last;
    if (i + 1 < n && infos[i + 1].cluster == c) {
      g.multi = true;
      last = i + 1;
      while (last < n && infos[last].cluster == c) ++last;
    } else {
      const bool cursor_missing = infos[i].codepoint == kNotFoundGlyph;
      last = i;
      while (last < n) {
        const hb_glyph_info_t& gi = infos[last];
        // Looking ahead is enough for later glyphs, as the one before passed the same test and so
        // has a different cluster.
        bool alone = !(last + 1 < n && infos[last + 1].cluster == gi.cluster);
        uint32_t pos = gi.cluster + f.base;
        bool same_level = pos < c_.text.size() && level_at(pos) == f.level;
        bool same_kind = (gi.codepoint == kNotFoundGlyph) == cursor_missing;
        if (!(alone && same_level && same_kind)) {
          while (last > i && infos[last - 1].cluster == gi.cluster) --last;
          break;
        }
        ++last;
      }
      if (last == i) {
        // The cursor glyph itself sits at another level: it forms a group with its cluster.
        last = i + 1;
        while (last < n && infos[last].cluster == c) ++last;
      }
    }
    // Past the cursor on every path above, so skipping a group without bytes still moves forward.
    g.last = last;

    // Right-to-left glyphs come with falling clusters, so the group reaches from the frame's end
    // down to its last glyph's cluster: clusters 6, 4, 2, 0 in [0, 8) with two glyphs taken give
    // [4, 8). Taking the final glyphs extends the range to the frame's start, leaving no bytes
    // over.
    if (f.rtl) {
      g.b = f.end;
      if (g.reversed) {
        g.a = last >= n ? f.start : infos[last - 1].cluster + f.base;
      } else {
        g.a = c + f.base;
      }
    } else {
      g.a = f.start;
      if (last >= n) {
        g.b = f.end;
      } else {
        // The group ends where the next glyph's text begins. If the clusters there step downward,
        // the lowest of them counts: 9, 7, 5, 12 gives 5.
        uint32_t b = infos[last].cluster;
        for (uint32_t j = last + 1; j < n && infos[j].cluster <= infos[j - 1].cluster; ++j)
          b = std::min(b, infos[j].cluster);
        g.b = b + f.base;
      }
    }
    // Bytes consumed earlier fall outside the frame; clamping turns such a group into an empty
    // range, which step() looks for. The frame must not be empty here, as step() has checked.
    g.a = std::clamp(g.a, f.start, f.end);
    g.b = std::clamp(g.b, f.start, f.end);
    return g;
  }

  // White space and zero-width characters that the font lacks are settled here without a fallback
  // search. Only the first character in processing order is looked at, as the emitters take just
  // the leading stretch of its kind.
  void decide(ShapeFrame& f, const hb_glyph_info_t* infos, const GlyphGroup& g) {
    if (infos[g.first].codepoint == kNotFoundGlyph) {
      TextChar first = g.reversed ? char_before(c_.text, g.a, g.b) : char_at(c_.text, g.a, g.b);
      if (is_white_space(first.value)) return emit_white_space(f, g);
      if (is_zero_width_format(first.value)) return emit_zero_width(f, g);
      return missing(g);
    }
    bool any_missing = false, all_special = true, any_zero = false;
    for (uint32_t i = g.first; i < g.last; ++i) {
      hb_codepoint_t id = infos[i].codepoint;
      any_missing |= id == kNotFoundGlyph;
      any_zero |= id == 0;
      all_special &= id == 0 || id == kInvisibleGlyph || id == kNotFoundGlyph;
    }
    // Glyph id 0 or an invisible glyph standing alone is accepted; within a multi-glyph cluster it
    // can send the whole cluster to the search. Ids 36, 0 go there, while 36, invisible, 40 are
    // shaped.
    if (any_missing || (g.multi && (all_special || any_zero))) return missing(g);
    emit_shaped(f, infos, g);
  }

  void missing(const GlyphGroup& g) {
    // Bounds the depth of the stack: at the limit the group becomes boxes. One frame is already
    // present here, so a limit of 0 or 1 turns the search off.
    if (c_.stack.size() >= c_.frame_limit) return c_.emit_without_font(g.a, g.b, g.reversed);
    resolve_missing_group(c_, g);
  }

  // Reads characters of [a, b) in processing order while `keep` holds; returns their bytes.
  template <class Keep>
  uint32_t leading_run(const GlyphGroup& g, Keep keep, std::vector<TextChar>* chars) const {
    uint32_t bytes = 0;
    if (!g.reversed) {
      for (uint32_t pos = g.a; pos < g.b;) {
        TextChar ch = char_at(c_.text, pos, g.b);
        if (!keep(ch.value)) break;
        // A null `chars` asks for the byte count alone.
        if (chars) chars->push_back(ch);
        bytes += ch.len;
        pos += ch.len;
      }
    } else {
      for (uint32_t pos = g.b; pos > g.a;) {
        TextChar ch = char_before(c_.text, g.a, pos);
        if (!keep(ch.value)) break;
        if (chars) chars->push_back(ch);
        bytes += ch.len;
        pos -= ch.len;
      }
    }
    return bytes;
  }

  // A group without a font over `bytes` at the frame's logical edge, its entries still to add.
  TextShapedGroup edge_group(const ShapeFrame& f, const GlyphGroup& g, uint32_t bytes, float y_max) const {
    TextShapedGroup out;
    out.meta = {false, c_.size, 0, y_max, 0};
    out.str_len = bytes;
    // The group starts where its bytes do: with a right-to-left frame ending at 20, 3 bytes start
    // at 17.
    out.cluster = f.rtl ? f.end - bytes : f.start;
    out.reversed = g.reversed;
    return out;
  }

  void emit_white_space(ShapeFrame& f, const GlyphGroup& g) {
    std::vector<TextChar> chars;
    // The group may go on with other missing characters. Only the leading white space is taken and
    // consumed, and the rest is grouped again in a later step.
    uint32_t bytes = std::min(leading_run(g, is_white_space, &chars), f.end - f.start);
    TextShapedGroup out = edge_group(f, g, bytes, 1.0f);
    // Entries in processing order, which is the visual order of the group.
    uint32_t offset = g.reversed ? bytes : 0;
    for (const TextChar& ch : chars) {
      // An entry's offset is its first byte, so going backward the length comes off before use,
      // and going forward it is added after. Two one-byte spaces in reverse get 1, then 0.
      if (g.reversed) offset -= ch.len;
      // At 16 px a tab is 32 px wide and an ordinary space 8 px.
      float advance = ch.value == U'\t' ? 2 * c_.size : ch.value == 0x2003 ? c_.size / 6 : 0.5f * c_.size;
      out.pos_list.push_back({{ch.len, kNotFoundGlyph, offset}, {advance, 0, 0, 0}});
      out.meta.total_width += advance;
      if (!g.reversed) offset += ch.len;
    }
    c_.emit(std::move(out));
    f.consume(bytes);
  }

  void emit_zero_width(ShapeFrame& f, const GlyphGroup& g) {
    // Wider than the test that leads here: a carriage return or U+FEFF is absorbed when it follows
    // a zero-width character.
    auto zero_width = [](char32_t ch) { return is_zero_width_format(ch) || ch == U'\r' || ch == 0xFEFF; };
    uint32_t bytes = std::min(leading_run(g, zero_width, nullptr), f.end - f.start);
    TextShapedGroup out = edge_group(f, g, bytes, 0);
    const uint32_t start = out.cluster;
    for (uint32_t pos = start; pos < start + bytes;) {
      TextChar ch = char_at(c_.text, pos, start + bytes);
      out.pos_list.push_back({{ch.len, 0, pos - start}, {}});
      pos += ch.len;
    }
    c_.emit(std::move(out));
    f.consume(bytes);
  }

  void emit_shaped(ShapeFrame& f, const hb_glyph_info_t* infos, const GlyphGroup& g) {
    hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(f.buffer, nullptr);
    const FontItem& font = *f.font;
    TextShapedGroup out;
    // y_min starts at the font size, below the baseline, so that the first glyph's top replaces
    // it; y_max starts at 0, so ink that ends above the baseline still gives 0.
    out.meta = {font.is_emoji, c_.size, c_.size, 0, 0};
    out.str_len = g.b - g.a;
    out.cluster = g.a;
    out.reversed = g.reversed;
    out.multi_c_symbol = g.multi;
    out.font = f.font;
    out.pos_list.reserve(g.last - g.first);
    // A cluster that starts before the group (levels that split a cluster) counts from the group's start.
    auto relative = [&](uint32_t i) {
      // g.b - 1 is a valid bound only because step() has dropped groups without bytes.
      uint32_t pos = std::clamp(infos[i].cluster + f.base, g.a, g.b - 1);
      return pos - g.a;
    };
    for (uint32_t i = g.first; i < g.last; ++i) {
      uint32_t cluster = relative(i);
      bool last_logical = g.reversed ? i == g.first : i + 1 == g.last;
      // The length reaches to the logical successor, which is the previous entry in a reversed
      // group. Relative clusters 4, 2, 0 in 6 bytes give 2 each; two glyphs sharing cluster 0 in 5
      // bytes, left to right, give 0 and 5.
      uint32_t next = last_logical ? g.b - g.a : relative(g.reversed ? i - 1 : i + 1);
      const hb_glyph_position_t& gp = positions[i];
      FontShapedPos pos{gp.x_advance * kPosScale, gp.y_advance * kPosScale, gp.x_offset * kPosScale,
                        gp.y_offset * kPosScale};
      // The comparison keeps the unsigned subtraction from wrapping when the successor's cluster
      // is not higher.
      out.pos_list.push_back({{next > cluster ? next - cluster : 0, infos[i].codepoint, cluster}, pos});
      out.meta.total_width += pos.x_advance;

      float top = 0, bottom = 0;
      TextChar first = char_at(c_.text, g.a + cluster, static_cast<uint32_t>(c_.text.size()));
      // White space and zero-width characters skip the box lookup and count as ink of no height on
      // the baseline.
      if (!is_white_space(first.value) && !is_zero_width_format(first.value)) {
        uint32_t glyph = infos[i].codepoint & 0xFFFF;
        // The FreeType box comes first, HarfBuzz's extents second, and the 7/8 and 1/8 em box
        // last. The image check runs only when FreeType gave none.
        std::optional<GlyphBounds> box = glyph_bounds(font, glyph, c_.size);
        if (!box) {
          box = parser_glyph_bounds(font, glyph, c_.size);
          if (glyph_is_color_image(font, glyph)) out.meta.colored = true;
        }
        top = box ? box->top : -0.875f * c_.size;
        bottom = box ? box->bottom : 0.125f * c_.size;
      }
      out.meta.y_min = std::fmin(out.meta.y_min, top + pos.y_offset);
      out.meta.y_max = std::fmax(out.meta.y_max, bottom + pos.y_offset);
    }
    c_.emit(std::move(out));
    f.consume(g.b - g.a);
  }

  ShapeCall& c_;
};

// Counted without ordering: only a difference taken on one thread is read.
std::atomic<uint64_t> g_shaped_runs{0};

}  // namespace

uint64_t shaped_run_count() { return g_shaped_runs.load(std::memory_order_relaxed); }

// Resolves the primary font, shapes the whole text with it as the bottom frame, lets the stack run
// dry and moves the collected groups into `res`.
void shape_text_with_fallback(TextShapedRes& res, FontRegistry& registry, FontRegistryData& data,
                              const FontProperties& props, std::string_view text, std::span<const uint8_t> levels,
                              float size, size_t frame_limit) {
  // Extra levels are allowed and ignored.
  if (levels.size() < text.size()) klib::fatal("shape_text_with_fallback: fewer levels than text bytes");
  g_shaped_runs.fetch_add(1, std::memory_order_relaxed);
  FontProperties asked = props;
  PrimaryFont primary = resolve_primary_font(data, asked, text.empty());
  if (primary.kind == PrimaryFont::RestartWithSans) {
    // Only the family is reset; the other properties asked for stay, and the shaping call below
    // carries this changed copy.
    asked.family = FontFamily{};
    primary = resolve_primary_font(data, asked, text.empty());
  }
  res = TextShapedRes{};
  if (primary.kind == PrimaryFont::Empty) {
    res.meta = default_box_meta(size);
    return;
  }
  if (primary.kind == PrimaryFont::Failed) {
    // Without a primary font the whole text becomes one left-to-right group of boxes. The levels
    // are not consulted, so `rtl` and `bidi` stay false.
    TextShapedGroup g = shape_without_font(text, 0, false, size);
    res.meta = g.meta;
    res.meta.colored = false;
    res.groups.push_back(std::move(g));
    return;
  }

  const auto len = static_cast<uint32_t>(text.size());
  // Every byte of a character takes the level of its first byte: a level that changes inside a character
  // has no meaning, and the frames rely on characters being whole.
  std::vector<uint8_t> char_levels(levels.begin(), levels.begin() + len);
  // A three-byte character with levels 0, 1, 1 becomes 0, 0, 0.
  for (uint32_t pos = 0; pos < len;) {
    uint32_t end = pos + char_at(text, pos, len).len;
    std::fill(char_levels.begin() + pos, char_levels.begin() + end, levels[pos]);
    pos = end;
  }
  ShapeCall call{registry, data,         asked, text, char_levels, size, frame_limit, {text, size, data.hb_language},
                 {},       primary.font, {},    {},   0,           0,    0,           false,
                 {}};
  // Levels 1, 1, 2, 2 give base 1, a right-to-left run with the tail embedded. The text must not
  // be empty here, since its first and last levels are read.
  const uint8_t base_level = std::min(levels[0], levels[len - 1]);  // as the caller gave them
  const bool rtl = is_odd(base_level);
  hb_buffer_t* buf = call.pool.take();
  shape_run(call.input, primary.font->face, 0, len, buf, rtl);
  call.stack.push_back({0, buf, primary.font, 0, len, rtl, 0, base_level});
  Shaper(call).run();

  res.meta = {false, size, call.y_min, call.y_max, call.total_width};
  res.rtl = rtl;
  res.bidi = call.bidi;
  res.groups = std::move(call.groups);
  // Reads the groups from `res`, as the call's own list has just been moved from.
  for (const TextShapedGroup& g : res.groups) res.multi_c_symbol = res.multi_c_symbol || g.multi_c_symbol;
}

}  // namespace kgui
