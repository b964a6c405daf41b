/*
 * Lays out, draws and selects a text that can't be edited. Prepare captures the style and resolves
 * the string, measure and place size the lines through one shared cache, and render puts the
 * selection rectangles under the glyphs. Events become edit commands; those that set a selection
 * go through select_to, which keeps the anchor, the end, the cached rectangles and the handles of
 * a shown selector in step. Paragraph geometry is in device pixels and the widget's own in logical
 * units, so values are converted by the scale wherever the two meet. Inside a select region on the
 * same layer and row, events bubble on instead.
 */
#include "kgui/ui/ui_widgets/ui_texts/text.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/localization/toolkit_text_ids.h"
#include "kgui/text/text_layout_flow/flow_render.h"
#include "kgui/text/text_paragraph/para_render.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_widget/node_placement.h"
#include "kgui/ui/ui_widget/style_changed.h"
#include "kgui/ui/ui_widgets/ui_texts/text_ed_common.h"
#include "kgui/ui/ui_widgets/ui_texts/text_selector/text_selector.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

// The context changes after which text and style are resolved again (scale, theme, language, refresh...).

// Nearest whole device pixel, halves away from zero, back in logical units.
float snap(float v, float scale) { return std::round(v * scale) / scale; }

// `i` taken back to the start of the character it falls in; the text's length at or past its end.
uint32_t char_floor(std::string_view text, uint32_t i) {
  // Offsets past the end become the length, so the loop reads within bounds. It then steps back
  // over UTF-8 continuation bytes (10xxxxxx): in "é!" offset 1 becomes 0 and offset 2 stays.
  if (i >= text.size()) return static_cast<uint32_t>(text.size());
  while (i > 0 && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

const UiStr& text_of(const TextSource& source) {
  if (const auto* marked = std::get_if<TextWgText1ColorMarker>(&source)) return marked->text;
  return std::get<UiStr>(source);
}

// The font size is multiplied by the scale, so size 16 at scale 2 lays out at 32 pixels per em. A
// change of scale therefore yields a different style, which prepare notices by comparing.
TextParaStyle para_style_of(const TextStyle& s, float scale) {
  return TextParaStyle{.align = s.align,
                       .font = FontProperties{.family = s.family, .style = s.font_style, .weight = s.font_weight},
                       .px_em = s.font_size * scale,
                       .line_height_ratio = s.line_height_ratio,
                       .para_spacing_ratio = s.para_spacing_ratio};
}

// The text's binding of its selector: the one "Copy" option; events go to the TextRaw among the sender's
// ancestors.
struct SelectorTys final : TextSelectorTys {
  std::vector<SelectorOptionSpec> default_options() const override { return {{0, kCopyText}}; }
  void on_selector_event(const SelectorEvent& event, UiWidgetAncestors& ancestors, UiContext& ctx) const override {
    for (size_t i = 0; i < ancestors.len(); ++i) {
      if (TextRaw* text = ancestors.get(i)->as_any().downcast<TextRaw>()) {
        text->on_selector_event(event, ctx.meta);
        return;
      }
    }
    // The selector is created by show_selector and visited as this text's child, so its ancestors
    // must include a TextRaw.
    klib::fatal("internal error: a text selector outside its text");
  }
};

// One stateless instance with static lifetime, handed to the selectors that show_selector creates.
const SelectorTys kSelectorTys;

// Whether a select region placed on the text's own layer and row encloses it (the region then does the
// selecting): what the ancestors provide, seen as the passes saw it.
bool in_selecting_region(const UiNode& node, const UiWidgetAncestors& ancestors, UiContext& ctx) {
  const NodePlacement placed = node_placement(node, ctx);
  // With no known age, or one above 16, the recorded placement is not relied on and the text
  // handles the event itself.
  if (!placed.age || *placed.age > 16) return false;
  // The ancestors' values go into the shared ctx.meta just for this question. The answer is stored
  // first and the values are then cut back to `mark`; without that they would stay visible to
  // later readers.
  const size_t mark = apply_ancestor_contexts(ancestors, ctx.meta, ContextPhase::Event);
  const SelRegionOnLayer own{static_cast<uint32_t>(placed.layer), placed.row};
  // Layer and row must both match. A text placed one row up inside a region, as in a popup,
  // differs in row and keeps its own selecting.
  const bool inside = ctx.meta.any_value<SelRegionOnLayer>([&](const SelRegionOnLayer& r) { return r == own; });
  ctx.meta.truncate_provided(mark);
  return inside;
}

}  // namespace

// Defined here, where TextSelector is a complete type, as destroying the owned selector requires.
SelectorSlot::SelectorSlot() = default;
SelectorSlot::SelectorSlot(SelectorSlot&&) noexcept = default;
SelectorSlot& SelectorSlot::operator=(SelectorSlot&&) noexcept = default;
SelectorSlot::~SelectorSlot() = default;

// `shown`, not the pointer, decides whether the slot counts as filled: a hidden selector stays
// allocated for the next show_selector.
std::string SelectorSlot::debug() const { return shown ? fmt::format("Some({})", selector->debug()) : "None"; }

std::optional<AnyRef> SelectorSlot::as_any() {
  if (!shown) return std::nullopt;
  return selector->as_any();
}

UiWidget& SelectorSlot::get_mut(size_t i) {
  if (i >= len()) out_of_range(i, len());
  return *selector;
}

// Reads each property against the context once, so measuring and drawing can use plain values. The
// copy stays in use until text_inited is cleared and prepare captures again.
TextStyle capture_text_style(const TextStyleSource& source, const UiContextMeta& meta) {
  TextStyle s;
  s.align = source.align(meta);
  s.vertical_align = source.vertical_align(meta);
  s.family = source.family(meta);
  s.underline = source.underline(meta);
  s.color = source.color(meta);
  s.bg = source.bg(meta);
  s.font_size = source.font_size(meta);
  s.font_weight = source.font_weight(meta);
  s.font_style = source.font_style(meta);
  s.line_height_ratio = source.line_height_ratio(meta);
  s.para_spacing_ratio = source.para_spacing_ratio(meta);
  return s;
}

// Turns selection on explicitly, where from_props leaves the default of TextRawProps.
TextRawProps TextRaw::props_of(UiStr text) {
  TextRawProps props;
  props.text = std::move(text);
  props.selectable = true;
  return props;
}

TextRaw TextRaw::from_props(UiStr text) {
  TextRawProps props;
  props.text = std::move(text);
  return TextRaw(std::move(props));
}

// The string is not resolved here because that takes a context; the first prepare does it, as
// text_inited is still unset. A text that isn't selectable registers no interest in gestures or
// keys.
TextRaw::TextRaw(TextRawProps p) : props(std::move(p)) {
  TextParagraph& para = st.text.para;
  para.max_line = props.max_line;
  para.selectable = props.selectable;
  st.text.overflow = props.text_overflow == TextOverflow::Ellipsis;
  if (props.selectable) node.add_interest(UiNodeInterest::GESTURES | UiNodeInterest::KEYS);
  node.cell().status.fetch_or(UiNodeStatus::DIRTY);
}

std::string TextRaw::debug() const {
  return fmt::format(
      "TextRaw {{ ui_node: UiNode({:#x}), props: TextRawProps {{ text: {}, style: {}, max_line: {}, selectable: {}, "
      "text_overflow: {}, shrink: {} }}, st: {{ text_inited: {}, select_start: {}, selection: {} }} }}",
      node.id(), text_of(props.text).debug(), props.style->debug_text(), props.max_line, props.selectable,
      static_cast<int>(props.text_overflow), static_cast<int>(props.shrink), st.text_inited, st.select_start.bytes,
      st.selection ? fmt::format("Some({})", st.selection->bytes) : std::string("None"));
}

void TextRaw::set_widget_text(const UiContextMeta& meta) {
  const ResolvedStr resolved = text_of(props.text).resolve(meta);
  TextParagraph& para = st.text.para;
  // The same plain text keeps its layout: a style read again (a button enabled or disabled) changes only its
  // colour, and dropping the layout would leave the label without lines, for the sizes cached beside it let
  // measure and place skip laying it out anew. Marked text lays its colours out with it, so it goes through.
  if (para.measured && para.text == resolved.text() && std::holds_alternative<UiStr>(props.text)) return;
  // The old string is kept for the comparison below, so laying out unchanged text again, as marked
  // text does, leaves the selection offsets alone.
  const std::string before = para.text;
  para.set_text(resolved.text());
  para.measured = false;
  st.text.info = {};
  if (para.text != before) {
    // Offsets kept from the old text could lie past the new one or inside a character.
    st.select_start = {};
    st.selection.reset();
    st.selections.clear();
    st.selector.shown = false;
  }
}

// Provided in whichever phase is asked for, and also for an empty selection, such as the caret a
// long press leaves where no word is.
void TextRaw::apply_context(UiContextMeta& meta, ContextPhase) {
  if (st.selection) meta.provide(IsAnyWgSelecting{});
}

void TextRaw::prepare(UiContextData& ctx) {
  const uint8_t changes = ctx.meta.changes;
  if (changes & kRestyleChanges) st.text_inited = false;
  const bool captured = !st.text_inited;
  if (captured) st.style = capture_text_style(*props.style, ctx.meta);
  const TextParaStyle wanted = para_style_of(st.style, ctx.meta.scale);
  // A fresh capture goes through even when the style comes out equal, since the resolved string or
  // the marker colour may have changed with the context. Otherwise a differing style, for instance
  // from a new scale, is what triggers the work.
  if (captured || !(st.text.para.style == wanted)) {
    st.text_inited = true;
    st.text.para.set_style(wanted);
    st.text.measured = false;
    st.text.info = {};
    if (const auto* marked = std::get_if<TextWgText1ColorMarker>(&props.text)) {
      // The marker colour is resolved here and stored in the styler, so a new theme reaches it
      // through another capture.
      st.text.para.styler = TextParaStylerColorsMarkerRaw{
          .bolder = marked->bolder, .p = 0, .color = marked->color.resolve(ctx.meta), .pieces = marked->pieces};
    }
    set_widget_text(ctx.meta);
  }
  if (st.selector.shown) visit_child_prepare(*st.selector.selector, ctx);
  // Measure and place reuse the sizes in this cache, so it is told of context changes and of the
  // state of both this node and its subtree.
  st.para_lay_cache.reset_on_change(changes, node.status() | node.cell().subtree_status.load());
}

// A style change just clears the flag; the next prepare does the work. Closing the selector by
// message keeps the selection, whereas a Dismiss event clears it too.
void TextRaw::on_message(AnyRef message) {
  if (message.is<StyleChanged>()) st.text_inited = false;
  if (message.is<TextSelectorClose>() && st.selector.shown) {
    st.selector.shown = false;
    node.mark_dirty(true);
  }
}

void TextRaw::broadcast_message(AnyRef message) {
  if (message.is<StyleChanged>()) st.text_inited = false;
  if (st.selector.shown) st.selector.selector->broadcast_message(message);
}

// Auto behaves like ShrinkX and gives way horizontally only. None returns before anything is
// pushed, so the text then contributes no rule.
void TextRaw::size_rules(UiContextMeta&, SizeRuleSink& sink) {
  uint32_t axes = 0;
  switch (props.shrink) {
    case TextShrink::Auto:
    case TextShrink::ShrinkX: axes = Axes::HORIZONTAL; break;
    case TextShrink::Shrink: axes = Axes::BOTH; break;
    case TextShrink::None: return;
  }
  const SizeRule rule{SizeRuleTag::Shrink, 1.0f, axes};
  sink.rules({&rule, 1});
}

// Only the offered width bounds the text; the offered height is not consulted, so the answer can
// be taller than the limits.
UiLayoutInfo TextRaw::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  const LaySize size = text_size_for_measure(st.para_lay_cache, st.text, limits.width, meta.scale);
  return UiLayoutInfo{limits.pos, size.width, size.height};
}

RectPair TextRaw::layout(Rect rect, UiContextData&) {
  // Placing, drawing, hit testing and caret rectangles all start from this rectangle, so it has to
  // be current before any of them runs.
  st.rect = rect;
  return RectPair{rect, rect};
}

void TextRaw::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  const float scale = ctx.meta.scale;
  const Rect& r = st.rect;
  const float width = std::max(r.right - r.left, 0.0f);
  // The final width can differ from the one measured, so the lines are settled again here through
  // the same cache. An inverted rectangle counts as width 0.
  text_place_at(st.para_lay_cache, st.text, width, scale);
  TextParagraph& para = st.text.para;
  para.last_ui_height = (r.bottom - r.top) / scale;
  // The width is rounded up to a whole device pixel so that it is never less than the rectangle's:
  // 100.3 at scale 1.5 is 150.45 and becomes 151.
  st.text.place(std::ceil(width * scale), (r.bottom - r.top) * scale);
  if (para.width != 0 && !para.tex_refreshed) para.tex_refreshed = true;
  // The selector gets an empty placement because its handles are positioned by the boxes from
  // update_handles.
  if (st.selector.shown) visit_child_place(*st.selector.selector, {}, ctx);
}

void TextRaw::render_selection(UiContextData& ctx) const {
  if (!st.selection || st.text.para.width == 0) return;
  const Color color = ctx.meta.get<UiTheme>().text_selection;
  const float scale = ctx.meta.scale;
  const float size = st.style.font_size;
  const float line_h = size * st.style.line_height_ratio;
  // Half of the extra line height lies above the glyphs. With size 16 and ratio 1.5 a line is 24
  // tall, and its highlight is 16 tall, starting 4 below the line's top.
  const float half_leading = (st.style.line_height_ratio - 1) * 0.5f * size;
  Rect w = st.rect;
  // At rest the edges are snapped to device pixels for sharp borders. In motion they stay
  // fractional, as rounding would make the highlight move in whole-pixel steps.
  const bool crisp = !ctx.meta.in_motion;
  if (crisp) w = Rect{snap(w.left, scale), snap(w.top, scale), snap(w.right, scale), snap(w.bottom, scale)};
  for (const SelectionRun& run : st.selections) {
    // Runs wholly below or above the text's rectangle are skipped.
    if (run.top >= w.bottom - w.top || run.top + line_h < 0) continue;
    float top = std::clamp(w.top + half_leading + run.top, w.top, w.bottom);
    float bottom = std::clamp(top + size, w.top, w.bottom);
    if (crisp) {
      top = snap(top, scale);
      bottom = snap(bottom, scale);
    }
    const float left = std::max(w.left, w.left + run.left);
    const float right = std::min(w.right, w.left + run.right);
    // Clamping or snapping can leave a run with no area, which is then not pushed.
    if (right > left && bottom > top) ctx.push_rect(Rect{left, top, right, bottom}, color);
  }
}

void TextRaw::render_glyphs(UiContextData& ctx) const {
  const float scale = ctx.meta.scale;
  const Rect& r = st.rect;
  const TextEllipsis& t = st.text;
  TextDrawTarget target = ctx.text_target();
  // Without a truncated line the paragraph is drawn as laid out. Otherwise it takes three steps:
  // the full lines above, the kept part of the cut line, then the ellipsis.
  if (!(t.info.ellipsis && t.trunc.truncated)) {
    render_lines(t.para, r, st.style, target);
    return;
  }
  const float line_top = r.top + t.info.line_top / scale;
  const float line_bottom = r.top + t.info.line_bottom / scale;
  // This rectangle ends just short of the cut line's top, because that line is drawn separately
  // from its truncated form.
  render_lines(t.para, Rect{r.left, r.top, r.right, line_top - 0.01f}, st.style, target);
  const float kept_right = r.left + t.trunc.ellipsis_x / scale;
  render_line(t.para.paras[t.info.para_idx].f, t.trunc.line, Rect{r.left, line_top, kept_right, line_bottom}, st.style,
              target, 0);
  // The ellipsis is a flow of its own; its first line starts where the kept part stops.
  if (t.measured && !t.flow.lines.empty()) {
    render_line(t.flow, t.flow.lines[0], Rect{kept_right, line_top, r.right, line_bottom}, st.style, target, 0);
  }
}

void TextRaw::render(UiContextData& ctx) {
  const Rect clip = ctx.current_clip();
  const Rect& r = st.rect;
  if (!rects_overlap(r, clip)) return;
  if (!st.text.para.text.empty()) {
    // The highlight is pushed before the glyphs so that it lies beneath them.
    render_selection(ctx);
    render_glyphs(ctx);
  }
  if (st.selector.shown) visit_child_render(*st.selector.selector, ctx);
}

Rect TextRaw::caret_rect(uint32_t index, const UiContextMeta& meta) const {
  const float scale = meta.scale;
  const auto [cx, cy] = st.text.caret_pos(index);
  const float size = st.style.font_size;
  const float em_px = scale * size;
  // The caret's thickness in device pixels: 0.5 up to 8 pixels per em, 1 below 16, then a
  // sixteenth of the em. Size 16 at scale 2 gives 32 / 16 = 2 pixels, or 1 logical unit. Half of
  // it is taken off the left so the caret is centred on its position before snapping.
  const float c = em_px <= 8 ? 0.5f : em_px < 16 ? 1.0f : em_px / 16;
  const float left = snap(cx / scale + st.rect.left - c / scale / 2, scale);
  const float right = left + c / scale;
  const float top = snap(cy / scale + st.rect.top + (st.style.line_height_ratio - 1) * 0.5f * size, scale);
  const float bottom = top + size;
  return Rect{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

uint32_t TextRaw::index_at_point(const UiContextMeta& meta, Offset p) const {
  const float s = meta.scale;
  // Window coordinates become device pixels from the text's corner: x 25 in a text at 10 with
  // scale 2 is 30.
  return st.text.index_at_point((p.x - st.rect.left) * s, (p.y - st.rect.top) * s);
}

std::optional<TextRange> TextRaw::index_range_at_point(const UiContextMeta& meta, Offset p) const {
  const float s = meta.scale;
  const TextEllipsis& t = st.text;
  const std::string_view text = t.para.text;
  const float x = (p.x - st.rect.left) * s, y = (p.y - st.rect.top) * s;
  if (t.info.ellipsis && t.trunc.truncated && y >= t.info.line_top && y < t.info.line_bottom) {
    // The kept part of a cut line: the character under x, the last kept one right of it.
    if (const std::optional<HitX> h = t.hit.hit_x_nearest(std::clamp(x, 0.0f, t.alloc_w))) {
      // Both ends are capped at kept_end, so the range never covers characters the ellipsis
      // replaced. A hit at kept_end itself leaves nothing to its right and falls back to the
      // character before it.
      const uint32_t start = std::min(h->id, t.info.kept_end);
      const uint32_t end = std::min(next_caret_index(text, start, true, false), t.info.kept_end);
      if (start < end) return TextRange{start, end};
      if (start > 0) return TextRange{next_caret_index(text, start, false, false), start};
      return std::nullopt;
    }
  }
  const HitPos hit = t.para.offset_at_point(x, y);
  const uint32_t len = static_cast<uint32_t>(text.size());
  uint32_t start = std::min(hit.pos, len), end = start;
  // `side` tells which neighbour of the offset was hit. In "abc", offset 1 gives 1 to 2 when it is
  // true and 0 to 1 when it is false.
  if (hit.side) {
    end = next_caret_index(text, start, true, false);
  } else {
    start = next_caret_index(text, start, false, false);
  }
  start = std::min(start, len);
  end = std::min(end, len);
  // An empty text ends up here, as do hits with no character on the chosen side.
  if (start >= end) return std::nullopt;
  return TextRange{start, end};
}

void TextRaw::set_selection(std::optional<std::pair<uint32_t, uint32_t>> selection, const UiContextMeta& meta) {
  if (!selection) {
    clear_selection();
    return;
  }
  // Stored as given: select_to takes both offsets back to character starts and caps them at the
  // text's length.
  st.select_start.bytes = selection->first;
  select_to(selection->second, meta);
}

void TextRaw::collect_text(uint32_t start, uint32_t end, SelectTextSink& sink) const {
  emit_range_text(st.text.para.text, start, end, sink);
}

void TextRaw::copy_selection() {
  // Returning here leaves the clipboard as it was.
  if (!st.selection) return;
  copy_to_clipboard(
      {std::string(char_range_slice(st.text.para.text, st.select_start.bytes, st.selection->bytes)), node});
}

// The selector is built on first use and reused after being hidden. Callers set the selection
// beforehand, since the handles are placed from it.
void TextRaw::show_selector(const UiContextMeta& meta) {
  if (!st.selector.selector) st.selector.selector = std::make_unique<TextSelector>(TextSelectorProps{}, kSelectorTys);
  st.selector.shown = true;
  update_handles(meta);
  node.mark_dirty(true);
}

// The selector must already exist. Without a selection the areas are refreshed and the handles
// stay where they were.
void TextRaw::update_handles(const UiContextMeta& meta) {
  TextSelector& sel = *st.selector.selector;
  sel.props.vis_area = sel.props.select_area = st.rect;
  sel.node.mark_dirty(false);
  if (!st.selection) return;
  const float s = meta.scale, size = st.style.font_size;
  const uint32_t a = st.select_start.bytes, b = st.selection->bytes;
  Rect boxes[2];
  for (int i = 0; i < 2; ++i) {
    // The first box belongs to the smaller offset even when the selection was made backwards, with
    // the anchor behind the end.
    const auto [cx, cy] = st.text.caret_pos(i == 0 ? std::min(a, b) : std::max(a, b));
    const float x = st.rect.left + cx / s;
    const float top = st.rect.top + cy / s + (st.style.line_height_ratio - 1) * 0.5f * size;
    // A box 2 units wide around the caret position and one font size tall: with the text at 10, cx
    // 30 and scale 2, x is 25 and the box spans 24 to 26.
    boxes[i] = Rect{x - 1, top, x + 1, top + size};
  }
  sel.set_handle_boxes(boxes[0], boxes[1]);
}

void TextRaw::on_selector_event(const SelectorEvent& event, const UiContextMeta& meta) {
  switch (event.kind) {
    case SelectorEvent::Kind::HandlesMoved: {
      const uint32_t a = index_at_point(meta, event.start), b = index_at_point(meta, event.end);
      const uint32_t lo = std::min(a, b), hi = std::max(a, b);
      // Many small handle moves map to the offsets already selected, and those cause no rebuild or
      // redraw. The comparison ignores direction: anchor 9 with end 4 equals handles at 4 and 9.
      if (st.selection && lo == std::min(st.select_start.bytes, st.selection->bytes) &&
          hi == std::max(st.select_start.bytes, st.selection->bytes)) {
        return;
      }
      // The smaller offset becomes the anchor, so handles dragged past each other still give an
      // ordered selection.
      st.select_start.bytes = lo;
      select_to(hi, meta);
      break;
    }
    // SelectorTys offers a single option, so the event needs no further look.
    case SelectorEvent::Kind::OptionChosen: copy_selection(); break;
    case SelectorEvent::Kind::Dismiss:
      st.selector.shown = false;
      clear_selection();
      node.mark_dirty(true);
      break;
  }
}

// The anchor in select_start survives, so a later ExtendTo or SelectMove can start from it. A
// redraw is scheduled only if there was a selection to erase.
void TextRaw::clear_selection() {
  if (!st.selection) return;
  st.selection.reset();
  st.selections.clear();
  node.schedule_render();
}

// Moves the selection's end while the anchor stays, first taking both back to character starts.
// Equal offsets still leave a selection set, one that is empty and has no rectangles.
void TextRaw::select_to(uint32_t end, const UiContextMeta& meta) {
  const std::string_view text = st.text.para.text;
  end = char_floor(text, end);
  const uint32_t anchor = st.select_start.bytes = char_floor(text, st.select_start.bytes);
  st.selection = ParaTextPos{end};
  st.selections.clear();
  // A paragraph of width 0 has no lines to take rectangles from, and render_selection draws
  // nothing for it either.
  if (anchor != end && st.text.para.width != 0) {
    std::vector<SelRect> rects;
    // The range is passed in order, since a backward drag puts the end before the anchor: anchor
    // 10 and end 4 are asked for as 4 to 10.
    st.text.selection_rects(std::min(anchor, end), std::max(anchor, end), rects);
    const float s = meta.scale;
    // Kept in logical units from the text's corner, so moving the text needs no new rectangles.
    for (const SelRect& r : rects) st.selections.push_back({r.left / s, r.top / s, r.right / s});
  }
  if (st.selector.shown) update_handles(meta);
  node.schedule_render();
}

void TextRaw::run_edit_cmd(const TextEditCmd& cmd, const UiContextMeta& meta) {
  const float s = meta.scale;
  const Rect& r = st.rect;
  const float px = cmd.point.x, py = cmd.point.y;
  const Offset p{px, py};
  // The word under the point selected; true when there was one.
  auto select_word = [&] {
    if (!r.contains(px, py)) return false;
    const auto word = st.text.select_word_at((px - r.left) * s, (py - r.top) * s);
    if (!word || word->first == word->second) return false;
    st.select_start.bytes = word->first;
    select_to(word->second, meta);
    return true;
  };
  switch (cmd.kind) {
    case TextEditCmdKind::DragTo:
    // The anchor comes from an earlier command, usually CaretAt; this only moves the end.
    case TextEditCmdKind::ExtendTo: select_to(index_at_point(meta, p), meta); break;
    case TextEditCmdKind::CaretAt:
      // The anchor is set before clearing because clear_selection leaves it alone, and a following
      // drag selects from here.
      st.select_start.bytes = index_at_point(meta, p);
      clear_selection();
      break;
    case TextEditCmdKind::SelectMove: {
      // Keyboard movement continues from the moving end, or from the anchor when nothing is
      // selected yet.
      const uint32_t from = st.selection ? st.selection->bytes : st.select_start.bytes;
      const auto [moved, to] = st.text.para.move_caret(char_floor(st.text.para.text, from), cmd.dir, cmd.flag);
      // Where the caret can't move, as at the text's end, the selection stays as it is.
      if (moved) select_to(to, meta);
      break;
    }
    case TextEditCmdKind::LongPressAt:
      if (r.contains(px, py) && !select_word()) {
        st.select_start.bytes = index_at_point(meta, p);
        select_to(st.select_start.bytes, meta);  // a caret where no word is
      }
      // Shown even where no word was found; both handles then sit at the caret set above. A press
      // outside the text does nothing.
      if (r.contains(px, py)) show_selector(meta);
      break;
    case TextEditCmdKind::WordAt:
    case TextEditCmdKind::ParagraphAt: select_word(); break;
    case TextEditCmdKind::SelectAll:
      st.select_start.bytes = 0;
      select_to(static_cast<uint32_t>(st.text.para.text.size()), meta);
      break;
    case TextEditCmdKind::Copy: copy_selection(); break;
    case TextEditCmdKind::Escape:
      clear_selection();
      if (node.status() & UiNodeStatus::FOCUSED) node.request_focus();
      break;
    default: break;
  }
}

WidgetEventControl TextRaw::on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) {
  // Asked before anything else, so that a text inside a region neither changes its own selection
  // nor takes focus.
  if (in_selecting_region(node, ancestors, ctx)) return WidgetEventControl::bubble(std::move(event));
  TextEditCmd cmd;
  switch (event.item.kind()) {
    case WidgetEventKind::Scroll:
    // Scrolling is passed up for an ancestor to handle.
    case WidgetEventKind::ScrollEnd: return WidgetEventControl::bubble(std::move(event));
    case WidgetEventKind::Gesture: {
      const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>();
      if (g == nullptr || !g->gesture) return WidgetEventControl::proceed(std::move(event));
      bool take_focus = false;
      std::tie(cmd, take_focus) = TextEditEvManager::on_pointer(*g->gesture, ctx.meta.key_modifiers.state);
      // Focus may be wanted even when the gesture yields no command and the event goes on below.
      if (take_focus) node.focus_plain();
      break;
    }
    case WidgetEventKind::Key: {
      const auto* key = event.item.get<WidgetEventKind::Key>();
      if (key == nullptr || !*key) return WidgetEventControl::proceed(std::move(event));
      cmd = shortcut_from_key_event(**key);
      break;
    }
    case WidgetEventKind::Focus:
      // A false payload means focus was lost, which ends the selection. The event proceeds either
      // way.
      if (!*event.item.get<WidgetEventKind::Focus>()) clear_selection();
      return WidgetEventControl::proceed(std::move(event));
    default: return WidgetEventControl::proceed(std::move(event));
  }
  // Input that maps to no command is left for others instead of being consumed.
  if (cmd.kind == TextEditCmdKind::None) return WidgetEventControl::proceed(std::move(event));
  run_edit_cmd(cmd, ctx.meta);
  // Escape is the exception because it should not pull focus to the text. Focus gained here lets
  // its later loss clear the selection.
  if (cmd.kind != TextEditCmdKind::Escape && !(node.status() & UiNodeStatus::FOCUSED)) node.focus_plain();
  return WidgetEventControl::stop();
}

}  // namespace kgui
