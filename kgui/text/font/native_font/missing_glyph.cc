/*
 * Finds another font for a group of glyphs the current frame could not show. The group is walked
 * piece by piece in reading order; the first piece that gets a font is grown into a segment and
 * pushed as a new frame, and whatever was walked before it goes out without a font. One call does
 * one of the two, never both. The choices live in the ShapeCall, where later groups of the same
 * call reuse them, and in the registry data, where later calls do. All trial shapings share one
 * pooled buffer, so each overwrites the glyphs of the one before.
 */
#include "kgui/text/font/native_font/missing_glyph.h"

#include <unicode/uscript.h>

#include "kgui/text/font/native_font/shape_call.h"
#include "kgui/text/font/native_font/style_priority_list/style_priority_list.h"
#include "kgui/text/font/native_font/style_query.h"
#include "kgui/text/font/native_font/text_chars.h"

namespace kgui {
namespace {

// A half-open byte range [start, end) of the call's text.
struct FallbackRange {
  uint32_t start = 0, end = 0;
};

// Serves a single group: it borrows a buffer from the call's pool and gives it back on
// destruction, unless a pushed frame has taken it over.
class MissingGroup {
 public:
  MissingGroup(ShapeCall& call, const GlyphGroup& g) : c_(call), g_(g), attempt_(call.pool.take()) {}
  ~MissingGroup() {
    if (attempt_) c_.pool.give(attempt_);
  }

  void resolve() {
    if (g_.reversed != c_.stack.back().rtl) {
      // A group against its frame's direction comes only from levels no bidi resolution gives: its bytes are
      // not at the frame's edge where a segment would be cut.
      c_.emit_without_font(g_.a, g_.b, g_.reversed);
      return;
    }
    // Right to left, the walk starts at the high end: for bytes 4 to 10 it goes from 10 down to 4,
    // and each piece ends where the previous one started.
    const uint32_t from = g_.reversed ? g_.b : g_.a;
    uint32_t cur = from;
    while (cur != (g_.reversed ? g_.a : g_.b)) {
      FallbackRange piece = next_piece(cur);
      std::string text(c_.text.substr(piece.start, piece.end - piece.start));
      uint32_t after = g_.reversed ? piece.start : piece.end;
      // Already searched in vain, so it joins the fontless part without any shaping.
      if (c_.data.processed_texts.contains(text)) {
        cur = after;
        continue;
      }
      ScriptClass cls = classify_script(text);
      std::shared_ptr<FontItem> font = find_font(piece, text, cls, cur == from);
      if (!font) {
        cur = after;
        continue;
      }
      // The font found here is not lost: find_font has remembered it for this grapheme, so the
      // next search for it in this call is a lookup.
      if (cur != from) break;  // the unresolved part before it goes out without a font
      push_segment(piece, cls, std::move(font));
      return;
    }
    if (g_.reversed) {
      // The walked part lies at the high end here: with bytes 4 to 10 and cur at 8, bytes 8 to 10
      // are emitted.
      c_.emit_without_font(cur, g_.b, true);
    } else {
      c_.emit_without_font(g_.a, cur, false);
    }
  }

 private:
  // A multi-glyph group is one piece; otherwise the next grapheme in reading order.
  FallbackRange next_piece(uint32_t cur) const {
    if (g_.multi) return g_.reversed ? FallbackRange{g_.a, cur} : FallbackRange{cur, g_.b};
    if (g_.reversed) return {grapheme_start(c_.text, g_.a, cur), cur};
    return {cur, grapheme_end(c_.text, cur, g_.b)};
  }

  // Shapes the piece with the font in the group's direction and applies the acceptance rule.
  bool accepts(const FontItem& font, FallbackRange piece, bool multi) {
    ++c_.data.fallback_attempts;
    shape_run(c_.input, font.face, piece.start, piece.end, attempt_, g_.reversed);
    unsigned n = 0;
    hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(attempt_, &n);
    // A single grapheme passes as soon as one glyph is found, so a base letter whose mark is
    // missing is accepted. A multi-glyph group must have no missing glyph, no id 0 and at least
    // one visible glyph. An empty result fails both rules.
    bool any_missing = false, any_real = false, any_zero = false, any_found = false;
    for (unsigned i = 0; i < n; ++i) {
      hb_codepoint_t id = infos[i].codepoint;
      any_missing |= id == kNotFoundGlyph;
      any_found |= id != kNotFoundGlyph;
      any_zero |= id == 0;
      any_real |= id != 0 && id != kInvisibleGlyph && id != kNotFoundGlyph;
    }
    if (multi) return !any_missing && any_real && !any_zero;
    return any_found;
  }

  bool try_font(const std::shared_ptr<FontItem>& font, FallbackRange piece) {
    // The insertion fails for a font already tried in this search, so a face that turns up in
    // several lists is shaped once.
    if (!font || !c_.fallback.tried_fonts.insert(font.get()).second) return false;
    return accepts(*font, piece, g_.multi);
  }

  void remember(const std::string& text, const std::shared_ptr<FontItem>& font) {
    c_.fallback.grapheme_fonts.try_emplace(text, font);
  }

  std::shared_ptr<FontItem> find_font(FallbackRange piece, const std::string& text, const ScriptClass& cls,
                                      bool at_start) {
    FallbackState& fb = c_.fallback;
    if (auto it = fb.grapheme_fonts.find(text); it != fb.grapheme_fonts.end()) return it->second;
    // Cleared for each search, because a font that failed one grapheme may well show the next.
    fb.tried_fonts.clear();
    if (try_font(c_.primary, piece)) {
      remember(text, c_.primary);
      return c_.primary;
    }
    if (auto it = fb.class_fonts.find(cls); it != fb.class_fonts.end()) {
      for (const auto& font : std::vector(it->second)) {
        if (try_font(font, piece)) {
          remember(text, font);
          return font;
        }
      }
    }
    const auto style = static_cast<uint8_t>(c_.props.style);
    const uint8_t weight_index = c_.props.weight_index();
    // Taken before anything is filed below. It widens the priority list and, if the search fails,
    // decides whether the loader is asked.
    const bool covered = c_.data.covers(text, weight_index, style);
    auto accepted = [&](const std::shared_ptr<FontItem>& font) {
      remember(text, font);
      // Only a font found at the group's start joins the class list, since only then does this
      // pass push a segment with it.
      if (at_start) fb.class_fonts[cls].push_back(font);
      return font;
    };
    if (!c_.data.style_table.classes.empty()) {
      for (const auto& font :
           style_priority_list(c_.data.style_table, cls, style, c_.props.numeric_weight(), covered)) {
        if (try_font(font, piece)) return accepted(font);
      }
    }
    // The query for an emoji carries no script, while the filing below still uses the class's own.
    const uint8_t script = cls.emoji ? kNoScript : cls.script;
    auto from_query = [&](std::optional<QueryFamily> family) -> std::shared_ptr<FontItem> {
      StyleQuery q = style_query(c_.data, std::move(family), c_.props.numeric_weight(), script, style);
      auto id = remembered_style_query(c_.data, q);
      if (!id) return nullptr;
      auto font = load_registered_face(c_.data, *id, c_.props.numeric_weight());
      if (!font || !try_font(*font, piece)) return nullptr;
      // Filed under the requested weight and style, so later calls meet the face in the priority
      // list before they query the system.
      c_.data.style_table.insert_font(cls.emoji, cls.script, *font, style, weight_index);
      return accepted(*font);
    };
    if (auto font = from_query(query_family(c_.props.family))) return font;
    if (auto font = from_query(std::nullopt)) return font;
    FamilyList families;
    const std::string& locale = c_.data.locale;
    bool serif = c_.props.family.kind == FontFamilyKind::Serif;
    FamilyVariant first = serif ? FamilyVariant::Serif : FamilyVariant::Sans;
    FamilyVariant second = serif ? FamilyVariant::Sans : FamilyVariant::Serif;
    // The requested kind comes first with its script and default families, then the other kind: a
    // Serif request runs out of serif families before it sees a sans one.
    script_fallback_families(first, script, locale, families);
    default_fallback_families(first, locale, families);
    script_fallback_families(second, script, locale, families);
    default_fallback_families(second, locale, families);
    for (std::string_view name : families) {
      if (auto font = from_query(QueryFamily{std::nullopt, std::string(name)})) return font;
    }
    // Covered text is not queued again.
    if (!covered) c_.registry.queue_load({c_.props, text});
    return nullptr;
  }

  // Grows the segment over the frame's text beyond the piece while the next grapheme prefers its font, then
  // pushes it as a frame.
  void push_segment(FallbackRange seg, const ScriptClass& cls, std::shared_ptr<FontItem> font) {
    ShapeFrame& f = c_.stack.back();
    for (;;) {
      FallbackRange next =
          g_.reversed
              ? FallbackRange{f.start < seg.start ? grapheme_start(c_.text, f.start, seg.start) : seg.start, seg.start}
              : FallbackRange{seg.end, seg.end < f.end ? grapheme_end(c_.text, seg.end, f.end) : seg.end};
      // An empty range means the frame's edge is reached. In "ab" + two ideographs + "c", the
      // piece 2..5 takes in 5..8 and stops at "c", whose script class differs, so the segment is
      // 2..8.
      if (next.start >= next.end || !joins(next, cls, font)) break;
      (g_.reversed ? seg.start : seg.end) = g_.reversed ? next.start : next.end;
    }
    const uint32_t len = seg.end - seg.start;
    // The buffer still holds the last trial, so the whole segment is shaped again before the
    // buffer is handed over.
    shape_run(c_.input, font->face, seg.start, seg.end, attempt_, g_.reversed);
    // f refers into the stack, so it is used up before push_back, which may move the frames.
    f.consume(len);
    // The exchange leaves attempt_ null, which keeps the destructor from giving the pool a buffer
    // the new frame now holds.
    c_.stack.push_back(
        {0, std::exchange(attempt_, nullptr), std::move(font), seg.start, seg.end, g_.reversed, seg.start, g_.level});
  }

  bool joins(FallbackRange piece, const ScriptClass& cls, const std::shared_ptr<FontItem>& font) {
    std::string text(c_.text.substr(piece.start, piece.end - piece.start));
    if (c_.levels[piece.start] != g_.level || !(classify_script(text) == cls)) return false;
    bool checked_others = false;
    if (auto it = c_.fallback.grapheme_fonts.find(text); it != c_.fallback.grapheme_fonts.end()) {
      // Another font chosen earlier for this grapheme wins if it still accepts it; if not, the
      // piece may join.
      if (it->second != font && accepts(*it->second, piece, false)) return false;
      checked_others = true;
    }
    if (!checked_others) {
      // Only graphemes of several characters get here. If this font draws one as two or more
      // glyphs of a single cluster, such as a letter with a separate mark, it is left out of a
      // segment that began with a single grapheme.
      if (char_at(c_.text, piece.start, piece.end).len < piece.end - piece.start) {
        shape_run(c_.input, font->face, piece.start, piece.end, attempt_, g_.reversed);
        unsigned n = 0;
        hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(attempt_, &n);
        bool one_cluster = n >= 2;
        for (unsigned i = 1; i < n && one_cluster; ++i) one_cluster = infos[i].cluster == infos[0].cluster;
        if (one_cluster && !g_.multi) return false;
        checked_others = one_cluster;
      }
    }
    if (!checked_others) {
      // These fonts come before this one in a search, so the piece joins only if none of them
      // accepts it. The loop stops at the font itself, as later ones would not have been
      // preferred.
      std::vector<std::shared_ptr<FontItem>> earlier{c_.primary};
      if (auto it = c_.fallback.class_fonts.find(cls); it != c_.fallback.class_fonts.end()) {
        earlier.insert(earlier.end(), it->second.begin(), it->second.end());
      }
      for (const auto& other : earlier) {
        if (other == font) break;
        if (accepts(*other, piece, false)) return false;
      }
    }
    return accepts(*font, piece, g_.multi);
  }

  ShapeCall& c_;
  const GlyphGroup& g_;
  hb_buffer_t* attempt_;
};

}  // namespace

// The temporary dies at the end of this statement, so an unused buffer is back in the pool when
// the call returns.
void resolve_missing_group(ShapeCall& call, const GlyphGroup& group) { MissingGroup(call, group).resolve(); }

}  // namespace kgui
