/*
 * Carries a one-line text field from input events to drawn output. on_event turns keys, gestures,
 * typed text and input-method requests into commands or insertions, which run_cmd and TextEdCommon
 * apply to the shared EdState. On the way to the screen, prepare shapes the text, place works out
 * caret, scroll and selection spans, and render draws them. Text given before the first prepare
 * waits in new_text, because shaping needs the font stored there. The caret and the selection
 * anchor are byte offsets into the text, while positions from shaping are physical pixels and are
 * divided by the scale before layout uses them.
 */
#include "kgui/ui/ui_widgets/ui_texts/text_field.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "kgui/app_event/app_event.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/text/i_text_edit/i_text_edit.h"
#include "kgui/text/text_edit_ev_manager/text_edit_ev_manager.h"
#include "kgui/text/tools/unicode_tools.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_context/box_style.h"
#include "kgui/ui/ui_context/caret_blink.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_geometry/rect_inset.h"
#include "kgui/ui/ui_geometry/rounded_rect.h"
#include "kgui/ui/ui_node/widget_call.h"
#include "kgui/ui/ui_widget/rect_meet.h"
#include "kgui/ui/ui_widget/size_rules.h"
#include "kgui/ui/ui_widgets/ui_buttons/styled_buttons.h"
#include "kgui/ui/ui_widgets/ui_icon/builtin_icons.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace kgui {
namespace {

// Length of one blink phase in microseconds: half a second shown, half a second hidden.
constexpr uint64_t kBlinkUs = 500'000;
constexpr uint16_t kFieldInterest = 0x57;
constexpr uint8_t kFieldNodeFlags = 4;

// UTF-8 continuation bytes have the form 10xxxxxx, and no character starts on one. For the two
// bytes C3 A9, positions 0 and 2 are boundaries and 1 is not. A position past the end is never a
// boundary.
bool is_char_boundary(std::string_view text, uint64_t pos) {
  return pos == 0 || pos == text.size() || (pos < text.size() && (static_cast<uint8_t>(text[pos]) & 0xC0) != 0x80);
}

// The last character boundary at or before `pos`, within the text.
uint64_t floor_char_boundary(std::string_view text, uint64_t pos) {
  // Clamping first keeps the walk inside the text, and it cannot pass 0 because 0 always counts as
  // a boundary.
  pos = std::min<uint64_t>(pos, text.size());
  while (!is_char_boundary(text, pos)) --pos;
  return pos;
}

// Snaps a logical coordinate to a whole physical pixel: 10.3 at scale 1.5 is 15.45 pixels, rounds
// to 15 and comes back as 10.
float round_px(float v, float scale) { return std::round(v * scale) / scale; }

// Rectangles that do not overlap give a right edge left of the left edge, or a bottom above the
// top. empty_in_px reports such a result as empty too.
Rect intersect(Rect a, Rect b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Compares edges after rounding, so a sliver can count as empty although it has a width: at scale
// 1, edges 10.1 and 10.4 both round to 10.
bool empty_in_px(Rect r, float scale) {
  return std::round(r.right * scale) <= std::round(r.left * scale) ||
         std::round(r.bottom * scale) <= std::round(r.top * scale);
}

FontProperties font_of(const TextStyle& s) {
  return FontProperties{.family = s.family, .style = s.font_style, .weight = s.font_weight};
}

// Runs a stored callback taken out of its slot; puts it back unless it stored a successor meanwhile.
template <class F, class... Args>
auto call_taken(F& slot, Args&&... args) {
  // While the callback runs its slot is empty, so it can store a new callback without destroying
  // the one executing, and a nested notification finds nothing to call. The destructor of PutBack
  // restores it on every way out, an exception included, so the slot must still exist when the
  // callback returns.
  F taken = std::exchange(slot, nullptr);
  struct PutBack {
    F& slot;
    F& taken;
    ~PutBack() {
      if (!slot) slot = std::move(taken);
    }
  } put_back{slot, taken};
  return taken(std::forward<Args>(args)...);
}

bool is_vertical_arrow(const KeyboardEvent& key) {
  const auto code = key.physical.code();
  return code == KeyCode::ArrowUp || code == KeyCode::ArrowDown;
}

}  // namespace

TextField::TextField(TextFieldProps p) : props(std::move(p)) {
  // The text cannot be shaped yet, since no style or font has been captured. The first prepare
  // takes it from here.
  st.st.new_text = std::exchange(props.text, std::nullopt);
  st.st.his.limit = 512;
  // The largest time value means that no blink is due; on_focus_change sets a real time when focus
  // arrives.
  st.st.caret_switch = UINT64_MAX;
  if (props.disabled) {
    st.st.st &= static_cast<uint8_t>(~kEdCaretShown);
  } else {
    node_.set_touch_flags(kFieldNodeFlags);
    if (props.input_layer_fallback) {
      node_.add_interest(kFieldInterest | UiNodeInterest::KEY_LISTENER);
    } else {
      node_.add_interest(kFieldInterest);
      node_.remove_interest(UiNodeInterest::KEY_LISTENER);
    }
  }
  node_.mark_dirty(false);
}

std::string TextField::debug() const {
  return fmt::format(
      "TextField {{ ui_node: UiNode({:#x}), props: TextFieldProps {{ disabled: {}, no_decoration: {}, "
      "input_layer_fallback: {}, ime_disabled: {}, accept_tab: {}, return_key_type: {} }}, text: {:?}, caret: {}, "
      "selection: {}, trans_p: {} }}",
      node_.id(), props.disabled, props.no_decoration, props.input_layer_fallback, props.ime_disabled, props.accept_tab,
      static_cast<int>(props.return_key_type), st.st.ed.text, st.st.caret,
      st.st.selection ? fmt::format("Some({})", *st.st.selection) : "None", st.st.trans_p);
}

// Slot 0 is the clear button and the other slot the selector. A hidden one gives null, so the
// selector keeps its index whether or not the button is there.
UiWidget* TextFieldChildren::field(size_t k) const {
  TextField::State& st = field_.st;
  if (k == 0) return st.show_clear_btn && st.clear_btn.widget.len() > 0 ? &st.clear_btn.widget.get_mut(0) : nullptr;
  return st.show_selector ? &st.selector : nullptr;
}

void TextField::broadcast_message(AnyRef message) {
  for (size_t i = 0; i < children_.len(); ++i) children_.get_mut(i).broadcast_message(message);
}

// One line plus the vertical padding: a font size of 14 with a line ratio of 1.5 and padding of 4
// above and below gives 29.
float TextField::height() const {
  const FieldPadding p = padding();
  return p.top + p.bottom + st.t_style.font_size * st.t_style.line_height_ratio;
}

void TextField::apply_context(UiContextMeta& meta, ContextPhase phase) {
  // An anchor is enough here, even one equal to the caret with no text between them.
  if (st.st.selection && (phase == ContextPhase::Prepare || phase == ContextPhase::Measure)) {
    meta.provide(IsAnyWgSelecting{});
  }
}

void TextField::prepare(UiContextData& ctx) {
  // The style is captured once and then kept until a change that affects styling is reported, so
  // the steps below can compare against a stable font and size.
  if (!st.t_style_inited || (ctx.meta.changes & kRestyleChanges) != 0) {
    st.t_style = capture_text_style(*props.text_style, ctx.meta);
    st.t_style_inited = true;
  }
  last_scale_ = ctx.meta.scale;
  const float px = ctx.meta.scale * st.t_style.font_size;
  const FontProperties font = font_of(st.t_style);
  EdState& s = st.st;
  // Also entered on the first pass without any given text: take_text then sets up and shapes an
  // empty line.
  if (!st.font || s.new_text) {
    const bool first = !st.font;
    // Has to be stored before take_text, which dereferences it.
    st.font = font;
    // The initial text is not recorded in the history, so it is no undo step; a later replacement
    // from outside is. The exchange empties new_text before notify_change runs, which would
    // otherwise prefer it over the line's own text.
    take_text(std::exchange(s.new_text, std::nullopt), !first, true);
  } else if (!(s.ed.font == font) || s.ed.px_em != px) {
    // The pixel size includes the scale, so a move to another display scale reshapes the line even
    // when the style is unchanged.
    s.ed.font = font;
    s.ed.px_em = px;
    s.ed.shape();
    st.font = font;
    st.placeholder.reset();  // shaped again below at the new size
  }
  // Shaped only when it can be seen, and then kept until take_text or a new font or size drops it.
  if (s.ed.text.empty() && props.placeholder && !st.placeholder) {
    st.placeholder.emplace(props.placeholder->resolve(ctx.meta).text(), font, px);
  }
  if (st.show_clear_btn && st.clear_btn.widget.len() > 0) visit_child_prepare(st.clear_btn.widget.get_mut(0), ctx);
  if (st.show_selector) visit_child_prepare(st.selector, ctx);
  // Glyph rasters live in the context's glyph cache (a 0x40 change is its to handle): the field keeps none.
}

// Before the first prepare this only queues an empty string, replacing text that was still
// waiting. Later it clears the line at once as an undoable step and does not call the change
// callbacks.
void TextField::clear_text() {
  if (!st.font) {
    st.st.new_text = std::string();
    return;
  }
  // Waiting text would otherwise be put into the line by the next prepare, undoing the clear.
  st.st.new_text.reset();
  take_text(std::string(), true, false);
  node_.mark_dirty(false);
}

// Replaces the whole line and drops what referred to the old one: selection, handles, marked text,
// preedit and placeholder. Needs st.font, and shapes at the last known scale.
void TextField::take_text(std::optional<std::string> text, bool record, bool notify) {
  EdState& s = st.st;
  std::string next = text.value_or(std::string());
  s.selection.reset();
  hide_handles();
  if (record) {
    // Must come before the assignments below, because it stores the old text and the old caret.
    s.his.record(edit::Replace{s.ed.text, next, 0}, {s.caret, std::nullopt});
    s.his.commit();
  }
  s.ed.text = std::move(next);
  s.ed.font = *st.font;
  s.ed.px_em = last_scale_ * st.t_style.font_size;
  s.ed.shape();
  s.caret = len32(s.ed.text);
  s.marked_len = 0;
  st.ime_preedit.clear();
  st.placeholder.reset();
  // The caret index is already at the end, but its position needs the layout; this flag makes the
  // next place call set_caret.
  s.st |= kEdTextSet;
  if (notify) notify_change(TextOnChangeFrom::Outside);
}

void TextField::size_rules(UiContextMeta&, SizeRuleSink& sink) {
  const SizeRule rules[] = {{SizeRuleTag::HeightExact, height()}};
  sink.rules(rules);
}

UiLayoutInfo TextField::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  // An unbounded width, as inside a horizontal scroller, falls back to the viewport's width, so
  // the result stays finite.
  const float width = std::isinf(limits.width) ? meta.viewport_width : limits.width;
  return UiLayoutInfo{limits.pos, width, height()};
}

// Centres the caret on its position in the line after subtracting the scroll. With the content
// starting at 10, a caret position of 50, a scroll of 20 and a width of 1, the left edge is 39.5,
// which is a whole pixel at scale 2. The top skips half of the line's extra height: 3.5 for size
// 14 and ratio 1.5.
Rect TextField::caret_rect(float scale) const {
  const Rect content = content_rect();
  const float s = st.t_style.font_size;
  const float width = caret_width_px(s * scale) / scale;
  const float top = round_px(content.top + (st.t_style.line_height_ratio - 1) * 0.5f * s, scale);
  const float left = round_px(content.left + st.st.caret_pos - st.st.trans_p - width * 0.5f, scale);
  return {left, top, left + width, top + s};
}

void TextField::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  st.rect = place.reactive;
  // Kept for on_wheel, which receives no context to read the scale from.
  last_scale_ = ctx.meta.scale;
  UiContext& uctx = static_cast<UiContext&>(ctx);
  EdState& s = st.st;
  const float width = st.rect.right - st.rect.left;
  // The caret and the selection spans are derived again only when the width or the style changed;
  // edits and caret moves update them when they happen.
  if (width != st.last_lay_w || (ctx.meta.changes & kRestyleChanges) != 0) {
    const float x = s.ed.x_of_index(s.caret) / ctx.meta.scale;
    if (x != s.caret_pos) {
      s.caret_pos = x;
      if (s.st & kEdFocused) ed().layout_caret(uctx);
    }
    ed().layout_caret(uctx);
    update_selection_rects(uctx);
  }
  // Finishes what take_text began. The flag is lowered here so that the caret is sent to the end
  // once per replacement, not on every placement, and a selection made since then is dropped with
  // it.
  if (s.st & kEdTextSet) {
    if (s.selection) {
      s.selection.reset();
      hide_handles();
      node_.mark_dirty(true);
    }
    s.st &= static_cast<uint8_t>(~kEdTextSet);
    ed().set_caret(len32(s.ed.text), uctx);
  }
  // Keeps pulling the caret into view until the deadline passes; on_wheel zeroes the deadline so
  // that the user's scroll is not reverted here.
  if (ui_clock_now() <= s.caret_ensure_visible_until) ed().layout_caret(uctx);
  st.caret_color = ctx.meta.get<UiTheme>().text.color;
  if (st.ime_preedit.text.empty()) {
    st.ime_preedit.cached = false;
  } else {
    // This s is the font size and hides the EdState of the same name within the block.
    const float scale = ctx.meta.scale, s = st.t_style.font_size;
    layout_preedit(st.ime_preedit, ctx,
                   {.font = font_of(ctx.meta.get<UiTheme>().text),
                    .font_size = s,
                    .line_top = round_px(content_rect().top + (st.t_style.line_height_ratio - 1) * 0.5f * s, scale),
                    .caret_right = caret_rect(scale).right});
  }
  st.last_lay_w = width;
  place_clear_btn(ctx);
  if (st.show_selector) visit_child_place(st.selector, {}, ctx);
}

// Places the button if it is already a child, then compares what is needed with what is shown. A
// new button is built here but joins the tree only when the posted call raises show_clear_btn, so
// it appears in a later frame.
void TextField::place_clear_btn(UiContextData& ctx) {
  const float scale = ctx.meta.scale;
  const Rect square = clear_button_square(content_rect(), scale);
  auto& btn = st.clear_btn;
  if (st.show_clear_btn && btn.widget.len() > 0) {
    UiWidget& child = btn.widget.get_mut(0);
    visit_child_measure(child,
                        UiLayoutInfo{{square.left, square.top}, square.right - square.left, square.bottom - square.top},
                        ctx.meta);
    const RectPair laid = visit_child_layout(child, square, ctx);
    visit_child_place(child, UiWidgetRect{laid.painted, laid.taken}, ctx);
  }
  const bool need = !props.disabled && !st.st.ed.text.empty();
  if (need) {
    // The square's height less the 1 unit of padding on each side, but at least 4: a height of 20
    // gives 18, a height of 5 gives 4.
    const float size = std::max(std::fabs(square.bottom - square.top) - 2, 4.0f);
    if (!btn.icon) {
      auto icon = UiWidgetBox::make<Icon>(IconProps{.size = size, .icon = IconSvg::of_static(clear_cross_svg())});
      // A plain pointer to an icon that the button owns after the move below. It has to be nulled
      // whenever the child is dropped, or the resize branch would write to a destroyed icon.
      btn.icon = icon.as_any().downcast<Icon>();
      btn.widget.child =
          IconButtonRaw::make({.child = std::move(icon),
                               .on_click =
                                   [node = node_] {
                                     // The handler captures the node rather than the field, and
                                     // the posted call supplies the context that delete_all needs.
                                     post_widget_call<TextField>(
                                         node, [](TextField& f, const WidgetCallArgs& a) { f.ed().delete_all(a.ctx); });
                                   },
                               .radius = 3,
                               .padding = BoxInsets{1, 1, 1, 1},
                               .no_focus = true})
              .boxed();
      btn.icon_size = size;
    } else if (std::fabs(btn.icon_size - size) > 0.2f / scale) {
      // Differences up to a fifth of a physical pixel are ignored, so rounding noise does not
      // dirty the icon: at scale 2 the threshold is 0.1.
      btn.icon->props.size = size;
      btn.icon->ui_node().mark_dirty(false);
      btn.icon_size = size;
    }
  }
  if (need != st.show_clear_btn) {
    // Shown or dropped after this frame, so that the tree does not change while it is being placed.
    // The line's room changes with it: the caret is kept in view of the new room.
    post_widget_call<TextField>(node_, [need](TextField& f, const WidgetCallArgs& a) {
      f.st.show_clear_btn = need;
      if (!need) {
        f.st.clear_btn.widget.child.reset();
        f.st.clear_btn.icon = nullptr;
      }
      f.ed().layout_caret(a.ctx);
      f.node_.mark_dirty(true);
    });
  }
}

// Largest scroll that still fills the visible line: 300 pixels at scale 2 are 150 units, which in
// a room of 100 allow 50. A line that fits gives 0.
float TextField::max_scroll(float scale) const {
  const Rect content = line_rect(scale);
  const float line_w = st.st.ed.shape_res.meta.total_width / scale;
  return std::max(0.0f, line_w - (content.right - content.left));
}

// Pushes from back to front: background, placeholder, bottom rule, selection, text, caret,
// preedit, and last the child widgets. The selection has to precede the text run so that the
// glyphs stay readable over it.
void TextField::render(UiContextData& ctx) {
  const UiTheme& theme = ctx.meta.get<UiTheme>();
  const float scale = ctx.meta.scale;
  const Rect r = st.rect;
  const Rect content = content_rect();
  const float s = st.t_style.font_size;
  const float line_top = round_px(content.top + (st.t_style.line_height_ratio - 1) * 0.5f * s, scale);
  const float baseline = line_top + kFieldBaseline * s;
  const Rect clip = intersect(content, ctx.current_clip());
  const EdState& e = st.st;

  if (!props.no_decoration) ctx.push_rect(r, Color::lerp(theme.base_color.bg, theme.last_bg, 0.5f));
  if (e.ed.text.empty() && st.placeholder && !empty_in_px(clip, scale)) {
    const auto pushed = ctx.push_clip(clip);
    const Color dim = Color::lerp(st.t_style.color, theme.last_bg, 0.5f);
    ctx.push_text_run(dim.packed(), st.placeholder->shape_res, 0, st.placeholder->shape_res.meta.total_width / scale,
                      content.left, baseline);
    ctx.restore_clip(pushed);
  }
  if (!props.no_decoration) {
    const bool focused = (e.st & kEdFocused) != 0 && !props.disabled;
    // The bottom rule is 2 units thick with focus and 1 without; it grows upwards from the bottom
    // edge, so the layout does not change.
    const float h = focused ? 2.0f : 1.0f;
    const Color c = focused ? Color::lerp(theme.pri_color, theme.base_color.fg, 0.2f)
                            : Color::lerp(theme.last_bg, theme.base_color.fg, 0.3f);
    ctx.push_rect(Rect{r.left, r.bottom - h, r.right, r.bottom}, c);
  }
  // Where the line's start falls after scrolling: content at 10 and a scroll of 30 give -20, so
  // the first 30 units of the line lie left of the content and are clipped.
  const float shift = content.left - e.trans_p;
  // The line stops short of the clear button; the caret, kept left of it by the scrolling, is clipped as before.
  const Rect line_clip = intersect(line_rect(scale), clip);
  if (!e.ed.text.empty() && !empty_in_px(line_clip, scale)) {
    const auto pushed = ctx.push_clip(line_clip);
    if (e.selection) {
      // The spans are stored relative to the line's start, so a scroll changes only the shift
      // added here.
      for (const auto& [x0, x1] : st.selections) {
        ctx.push_rect(intersect(Rect{shift + x0, line_top, shift + x1, line_top + s}, line_clip), theme.text_selection);
      }
    }
    ctx.push_text_run(st.t_style.color.packed(), e.ed.shape_res, 0, e.ed.shape_res.meta.total_width / scale, shift,
                      baseline);
    ctx.restore_clip(pushed);
  }
  // The old handle belongs to the previous render. If no caret is pushed below, it stays empty and
  // on_animation_frame asks for a render instead of rewriting vertices.
  st.caret_vs.reset();
  if (!e.selection && (e.st & kEdFocused)) {
    // Recorded in either blink phase (transparent while hidden), so that the blink only rewrites colours.
    const Rect caret = intersect(caret_rect(scale), clip);
    if (const auto quad = caret_quad(caret, s, scale)) {
      const Color c = (e.st & kEdCaretShown) ? st.caret_color : Color{0, 0, 0, 0};
      st.caret_vs = ctx.push_strip_quad(c, *quad);
    }
  }
  render_preedit(st.ime_preedit, ctx);
  if (st.show_clear_btn && st.clear_btn.widget.len() > 0) visit_child_render(st.clear_btn.widget.get_mut(0), ctx);
  if (st.show_selector) visit_child_render(st.selector, ctx);
}

// Flips the caret's visibility when a phase has run out, and recolours the recorded quad where
// possible instead of rendering the field again. Does nothing while there is a selection, since no
// caret is drawn then.
void TextField::on_animation_frame(uint64_t now_us, UiWidgetAncestors&, UiContext& ctx) {
  EdState& s = st.st;
  if (s.selection || now_us < s.caret_switch) return;
  // Counted from this frame, not from the missed time, so a late frame does not cause a burst of
  // flips: due at 500000 but seen at 620000, the next flip comes at 1120000.
  s.caret_switch = now_us + kBlinkUs;
  s.st ^= kEdCaretShown;
  const float scale = ctx.meta.scale;
  const auto quad = caret_quad(intersect(caret_rect(scale), content_rect()), st.t_style.font_size, scale);
  if (!st.caret_vs || !quad) {
    node_.schedule_render();
    return;
  }
  const Color c = (s.st & kEdCaretShown) ? st.caret_color : Color{0, 0, 0, 0};
  ctx.refresh_vertices(node_, *st.caret_vs, *quad, {}, c);
}

void TextField::notify_change(TextChangeOrigin origin) {
  // Waiting text wins, since it is what the field is about to hold. The view points into the
  // field's own string, so a callback must copy it to keep it beyond a change of the text.
  const std::string_view text = st.st.new_text ? std::string_view(*st.st.new_text) : std::string_view(st.st.ed.text);
  if (props.on_change) call_taken(props.on_change, text, origin);
  if (props.on_change_full) call_taken(props.on_change_full, *this, origin);
}

void TextField::notify_edit() {
  node_.mark_dirty(false);
  notify_change(TextOnChangeFrom::User);
}

void TextField::sync_ime_cursor_rect(UiContext& ctx) {
  if (props.ime_disabled) return;
  // A field whose focus is only requested counts as well as one that has it.
  if ((node_.status() & (UiNodeStatus::FOCUSED | UiNodeStatus::FOCUS_REQUEST)) == 0) return;
  const Rect caret = caret_rect(ctx.meta.scale);
  const float top = content_rect().top;
  // Spans the full line height from the content's top, not just the shorter caret.
  const RectF area{caret.left, top, caret.right - caret.left, st.t_style.font_size * st.t_style.line_height_ratio};
  post_app_event(ev::ImeCursorArea{area, node_.root()});
}

// Rebuilds the highlighted spans from the anchor, the caret and the shaped groups, so it has to
// run after either end has moved or the text was shaped again.
void TextField::update_selection_rects(UiContext& ctx) {
  // Cleared before the early return, so that an empty selection leaves no old spans behind.
  st.selections.clear();
  const EdState& s = st.st;
  if (st.show_selector && s.selection) ed().place_handles(ctx);  // the handles follow a scroll or a new width
  if (!s.selection || *s.selection == s.caret) return;
  const uint32_t lo = std::min(*s.selection, s.caret), hi = std::max(*s.selection, s.caret);
  const float scale = ctx.meta.scale;
  // One span per shaped group that overlaps the range: the advances of its glyphs inside the range, from where
  // the first of them is drawn. Glyphs are in visual order, so a right-to-left group is walked from its end.
  float group_x = 0;
  for (const TextShapedGroup& g : s.ed.shape_res.groups) {
    float x = group_x, start = -1, width = 0;
    if (g.cluster < hi && g.cluster + g.str_len > lo) {
      for (const auto& [info, pos] : g.pos_list) {
        // Glyph clusters count from the group's first byte. For a group at byte 4 and x 40 with
        // three one-byte glyphs 10 wide, a selection from 5 to 7 takes bytes 5 and 6: start 50,
        // width 20.
        const uint32_t byte = g.cluster + info.cluster;
        if (byte >= lo && byte < hi) {
          // A negative start means that no glyph of this group has matched yet.
          if (start < 0) start = x;
          width += pos.x_advance;
        }
        x += pos.x_advance;
      }
      if (start >= 0) st.selections.emplace_back(start / scale, (start + width) / scale);
    }
    // Outside the overlap test, because skipped groups still push the later ones to the right.
    group_x += g.meta.total_width;
  }
}

void TextField::sync_text_before_caret(std::string_view before, uint32_t marked_len) {
  // A window ending at the caret: from the marked text's start back word by word until it holds 32 bytes,
  // then cut to about 256 bytes on a character boundary.
  const uint32_t caret = len32(before);
  // Guards the unsigned subtraction: a marked length beyond the caret starts the window at 0.
  uint32_t start = caret >= marked_len ? caret - marked_len : 0;
  while (caret - start < 32 && start > 0) start = prev_word_start(before, start);
  // One long word can make the window too big. With the caret at 1000 and a start of 600, the
  // start moves to 744, or up to 3 bytes earlier if that falls inside a character.
  if (caret - start > 256) start = static_cast<uint32_t>(floor_char_boundary(before, caret - 256));
  TextInputSyncState& sync = st.sync_st;
  const std::string_view window = before.substr(start);
  if (sync.start == start && sync.marked_len == marked_len && sync.text == window) return;
  sync.start = start;
  sync.marked_len = marked_len;
  sync.text.assign(window);
}

void TextField::take_focus() { ed().ensure_focus(); }

void TextField::tell_ev(const TextFieldEv& ev, UiWidgetAncestors& ancestors, UiContext& ctx) {
  if (props.on_ev) call_taken(props.on_ev, ev, *this, ancestors, ctx);
}

// Offers a key first to intercept_key_ev, which can consume it by returning true, then reports
// focus changes and vertical arrows to on_ev, and only then acts on the event. Observers therefore
// see the field as it was before the event.
WidgetEventControl TextField::on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) {
  if (const auto* key = event.item.get<WidgetEventKind::Key>(); key && *key && props.intercept_key_ev) {
    if (call_taken(props.intercept_key_ev, *this, **key)) return WidgetEventControl::stop();
  }
  if (props.on_ev) {
    if (const bool* focused = event.item.get<WidgetEventKind::Focus>()) {
      tell_ev(TextFieldEv{*focused ? TextFieldEv::Kind::Focused : TextFieldEv::Kind::Blurred, {}}, ancestors, ctx);
    } else if (const auto* key = event.item.get<WidgetEventKind::Key>(); key && *key && is_vertical_arrow(**key)) {
      tell_ev(TextFieldEv{TextFieldEv::Kind::Key, **key}, ancestors, ctx);
    }
  }
  switch (event.item.kind()) {
    case WidgetEventKind::Scroll: return on_wheel(std::move(event));
    case WidgetEventKind::ScrollEnd: return WidgetEventControl::stop();
    case WidgetEventKind::Gesture: {
      const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>();
      if (g == nullptr || !g->gesture) return WidgetEventControl::proceed(std::move(event));
      const auto [cmd, focus] = TextEditEvManager::on_pointer(*g->gesture, ctx.meta.key_modifiers.state);
      // Focus is taken before the command runs, so the command already acts on a field that is
      // gaining focus.
      if (focus) take_focus();
      if (cmd.kind != TextEditCmdKind::None) {
        // Whether the pointer is a touch device decides if a word selection comes with handles.
        run_cmd(cmd, g->gesture->device_ty == kTouchDevice, ctx);
        return WidgetEventControl::stop();
      }
      // Taps, raw taps and long presses stop here even when they make no command.
      const size_t sub = g->gesture->ty.index();
      const bool swallowed = sub == 1 || sub == 5 || sub == 7 || sub == 8;
      return focus || swallowed ? WidgetEventControl::stop() : WidgetEventControl::proceed(std::move(event));
    }
    case WidgetEventKind::Key: return on_key(std::move(event), ancestors, ctx);
    case WidgetEventKind::Focus: {
      // A focus event aimed at another node passes through untouched; one without a target is
      // taken as the field's own.
      if (event.target && *event.target != node_.id()) return WidgetEventControl::proceed(std::move(event));
      on_focus_change(*event.item.get<WidgetEventKind::Focus>(), ctx);
      return WidgetEventControl::proceed(std::move(event));
    }
    case WidgetEventKind::FocusRelease: take_focus(); return WidgetEventControl::proceed(std::move(event));
    case WidgetEventKind::TextInput: {
      const std::string text = *event.item.get<WidgetEventKind::TextInput>();
      return on_text(text, ancestors, ctx);
    }
    case WidgetEventKind::Preedit: {
      // Composing text from this event is kept apart from the line: it is drawn at the caret, but
      // enters neither ed.text nor the history, and the change callbacks are not called.
      const Preedit& p = *event.item.get<WidgetEventKind::Preedit>();
      if (p.text.empty()) {
        st.ime_preedit.clear();
      } else {
        st.ime_preedit.text = p.text;
        // The cursor on character boundaries within the string, start before end.
        const uint64_t a = floor_char_boundary(p.text, p.cursor_start), b = floor_char_boundary(p.text, p.cursor_end);
        st.ime_preedit.cursor_range = {std::min(a, b), std::max(a, b)};
        st.ime_preedit.cached = false;
      }
      node_.mark_dirty(false);
      return WidgetEventControl::stop();
    }
    case WidgetEventKind::TextInputRequest: {
      const auto* req = event.item.get<WidgetEventKind::TextInputRequest>();
      if (req == nullptr || !*req) return WidgetEventControl::stop();
      on_text_input_request(**req, ancestors, ctx);
      return WidgetEventControl::stop();
    }
    case WidgetEventKind::ObscuredArea: {
      const auto* flag = event.item.get<WidgetEventKind::ObscuredArea>();
      if (flag && flag->has_value() && (node_.status() & UiNodeStatus::FOCUSED)) ed().layout_caret(ctx);
      return WidgetEventControl::proceed(std::move(event));
    }
    default: return WidgetEventControl::proceed(std::move(event));
  }
}

// Typed characters are not handled here; they arrive as text input events. This covers only
// editing commands, and it stops most other keys so that the field's ancestors do not act on them.
WidgetEventControl TextField::on_key(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) {
  const std::shared_ptr<const KeyboardEvent> key = *event.item.get<WidgetEventKind::Key>();
  if (!key) return WidgetEventControl::proceed(std::move(event));
  const bool node_focused = (node_.status() & UiNodeStatus::FOCUSED) != 0;
  // A fallback field without focus spends the key press on asking for focus, and the key runs no
  // command. If the edit state already counts as focused, the request is not repeated.
  if (props.input_layer_fallback && key->state != KeyState::Released && !node_focused) {
    if ((st.st.st & kEdFocused) == 0) take_focus();
    return WidgetEventControl::stop();
  }
  if (key->state == KeyState::Released) return WidgetEventControl::stop();
  const TextEditCmd cmd = shortcut_from_key_event(*key);
  if (props.ime_disabled && node_focused) node_.post_ime_state(false);
  if (cmd.kind == TextEditCmdKind::None) return WidgetEventControl::stop();
  // run_cmd refuses only a Tab that the field does not accept, so that key goes on to whoever
  // handles it next.
  if (!run_cmd(cmd, false, ctx)) return WidgetEventControl::proceed(std::move(event));
  return WidgetEventControl::stop();
}

WidgetEventControl TextField::on_text(std::string_view text, UiWidgetAncestors& ancestors, UiContext& ctx) {
  if (props.input_layer_fallback && !(node_.status() & UiNodeStatus::FOCUSED) && !(st.st.st & kEdFocused)) {
    take_focus();
  }
  const ControlSplit split = split_input_control_chars(text);
  // Text goes in before the commands run, wherever the control characters stood in the input, so a
  // command such as Enter sees the line with the new text.
  if (split.rest && !split.rest->empty()) ed().insert_text(*split.rest, ctx);
  for (const TextEditCmd& cmd : split.cmds) run_cmd(cmd, false, ctx);
  return WidgetEventControl::stop();
}

void TextField::on_focus_change(bool focused, UiContext& ctx) {
  EdState& s = st.st;
  if (focused) {
    s.st |= kEdFocused | kEdCaretShown;
    // Restarts the blink with a full visible phase.
    s.caret_switch = ui_clock_now() + kBlinkUs;
    node_.add_interest(UiNodeInterest::ANIMATION_FRAMES);
    const std::string_view text = s.ed.text;
    // The caret is clamped to the text's length before the prefix is cut.
    sync_text_before_caret(text.substr(0, std::min<size_t>(s.caret, text.size())), s.marked_len);
    if (node_.status() & UiNodeStatus::FOCUSED) node_.post_ime_state(!props.ime_disabled);
    ed().layout_caret(ctx);
    // Comes after layout_caret, because the reported area is computed from the caret position and
    // scroll set there.
    sync_ime_cursor_rect(ctx);
  } else {
    // Losing focus ends composing but leaves the line and the selection as they are; marked text
    // simply becomes ordinary text.
    s.st &= static_cast<uint8_t>(~(kEdFocused | kEdCaretShown));
    st.sync_st.ver.reset();
    s.marked_len = 0;
    st.ime_preedit.clear();
    s.caret_switch = UINT64_MAX;
    node_.remove_interest(UiNodeInterest::ANIMATION_FRAMES);
  }
  node_.mark_dirty(false);
}

// An input method edits relative to the window it last saw, so its request is accepted only if
// start, marked length and text still match. On the line "hello world" a window at 6 holding "wor"
// passes, while "war" is refused. What follows the window is not compared.
bool TextField::snapshot_consistent(const TextInputSnapshot& snap) const {
  const std::string_view line = st.st.ed.text;
  if (snap.start != st.sync_st.start || snap.marked_len != st.st.marked_len) return false;
  // The range test must precede the substr below, which throws for a start beyond the end.
  if (snap.start > line.size() || !is_char_boundary(line, snap.start)) return false;
  return line.substr(snap.start).starts_with(snap.text);
}

// Selects the range and lets insert_text put the text in its place; lo equal to hi is a plain
// insertion. A refused range returns false before any state is touched, which lets the callers
// restore their marked length.
bool TextField::replace_range(uint64_t lo, uint64_t hi, std::string_view text, UiContext& ctx) {
  const std::string_view line = st.st.ed.text;
  if (lo > hi || hi > line.size()) return false;
  if (!is_char_boundary(line, lo) || !is_char_boundary(line, hi)) {
    return false;
  }
  EdState& s = st.st;
  s.selection = static_cast<uint32_t>(lo);
  s.caret = static_cast<uint32_t>(hi);
  ed().insert_text(text, ctx);
  return true;
}

void TextField::on_text_input_request(const TextInputRequest& req, UiWidgetAncestors& ancestors, UiContext& ctx) {
  // Stored before the checks, so the version advances even when the request is then refused as
  // stale.
  st.sync_st.ver = req.ver;
  EdState& s = st.st;
  using Kind = TextInputRequest::Kind;
  switch (req.kind) {
    case Kind::Insert: on_text(req.text, ancestors, ctx); return;
    case Kind::Replace: {
      if (!snapshot_consistent(req.snapshot)) return;
      // Cleared before the insertion so that the replaced text no longer counts as marked, and put
      // back if the range is refused.
      const uint32_t marked = std::exchange(s.marked_len, 0);
      const uint64_t start = req.snapshot.start;
      // The offsets count from the window's start: with a start of 6, a range of 0 to 3 replaces
      // bytes 6 to 9 of the line.
      if (!replace_range(start + req.a, start + req.b, req.text, ctx)) s.marked_len = marked;
      return;
    }
    case Kind::SetMarked: {
      if (!snapshot_consistent(req.snapshot)) return;
      const uint64_t end = uint64_t{req.snapshot.start} + req.snapshot.text.size();
      // The marked text is the tail of the window. A window at 6 with 5 bytes ends at 11, so 3
      // marked bytes give the range 8 to 11.
      const uint64_t lo = end >= s.marked_len ? end - s.marked_len : end + 1;  // the latter is refused
      const uint32_t marked = s.marked_len;
      // The marked length is the composing text's before the caret moves, so the input context is told it.
      s.marked_len = static_cast<uint32_t>(req.text.size());
      if (!replace_range(lo, end, req.text, ctx)) {
        s.marked_len = marked;
        return;
      }
      // Line breaks are dropped from inserted text: the marked text is what went in.
      s.marked_len = s.caret - static_cast<uint32_t>(lo);
      return;
    }
    case Kind::Unmark: s.marked_len = 0; return;
    case Kind::DeleteBackward:
      s.marked_len = 0;
      run_cmd(TextEditCmd{.kind = TextEditCmdKind::DeleteBackward}, false, ctx);
      return;
  }
}

WidgetEventControl TextField::on_wheel(BoxedWidgetEvent event) {
  EdState& s = st.st;
  Offset* delta = event.item.get<WidgetEventKind::Scroll>();
  s.caret_ensure_visible_until = 0;
  const float old = s.trans_p;
  // A scroll of 10 with a delta of 15 would reach -5 and stops at 0. The line used 10, and the
  // delta handed on below is 5.
  s.trans_p = std::clamp(s.trans_p - delta->x, 0.0f, max_scroll(last_scale_));
  // At either end the event passes on unchanged, so an outer scroller can take it.
  if (s.trans_p == old) return WidgetEventControl::proceed(std::move(event));
  node_.mark_dirty(false);
  // The part of the delta the line did not use goes on to the parent.
  delta->x += s.trans_p - old;
  return WidgetEventControl::bubble(std::move(event));
}

// Undoes the layout's shift and then goes to physical pixels. With the field at 100, padding 8,
// scroll 20 and scale 2, an x of 128 is 40 units into the line, or 80 pixels.
uint32_t TextField::index_at_x(float x, float scale) const {
  return st.st.ed.index_at_x((x - (st.rect.left + padding().left - st.st.trans_p)) * scale).pos;
}

// Applies one editing command and tells whether it was consumed; only an unaccepted Tab gives
// false, and commands with no effect still count as consumed.
bool TextField::run_cmd(const TextEditCmd& cmd, bool touch, UiContext& ctx) {
  EdState& s = st.st;
  TextEdCommon e = ed();
  // Any command, even a copy, ends composing, so later input-method requests no longer replace the
  // old marked text.
  s.marked_len = 0;
  const float scale = ctx.meta.scale;
  const auto index_at = [&](PointF p) { return index_at_x(p.x, scale); };
  const auto inside_content = [&](PointF p) {
    const Rect c = content_rect();
    return p.x >= c.left && p.x < c.right && p.y >= c.top && p.y < c.bottom;
  };
  switch (cmd.kind) {
    case TextEditCmdKind::CaretAt: e.move_caret_to_x(cmd.point.x, ctx); break;
    case TextEditCmdKind::DragTo:
    case TextEditCmdKind::ExtendTo:
      // The anchor has to be planted before the caret moves: extending from 5 to 9 leaves the
      // anchor at 5 and the caret at 9. An existing anchor stays, so a drag can cross it.
      if (!s.selection) s.selection = s.caret;
      e.set_caret(index_at(cmd.point), ctx);
      update_selection_rects(ctx);
      node_.schedule_render();
      break;
    case TextEditCmdKind::DeleteForward:
    case TextEditCmdKind::DeleteBackward:
      e.delete_step(cmd.kind == TextEditCmdKind::DeleteForward, cmd.flag, ctx);
      break;
    case TextEditCmdKind::DeleteToLineEnd: break;
    case TextEditCmdKind::Move: {
      s.his.commit();
      const auto [moved, pos] = s.ed.move_caret(s.caret, cmd.dir, cmd.flag);
      // With the caret already at the end of the line nothing moves, yet a selection must still
      // collapse.
      if (moved || s.selection) {
        s.selection.reset();
        hide_handles();
      }
      if (moved) e.set_caret(pos, ctx);
      node_.mark_dirty(false);
      break;
    }
    case TextEditCmdKind::SelectMove: {
      s.his.commit();
      const auto [moved, pos] = s.ed.move_caret(s.caret, cmd.dir, cmd.flag);
      // Without movement no anchor is set, since even an empty selection would make render hide
      // the caret.
      if (moved) {
        if (!s.selection) s.selection = s.caret;
        e.set_caret(pos, ctx);
        update_selection_rects(ctx);
        node_.schedule_render();
      }
      break;
    }
    case TextEditCmdKind::LongPressAt: {
      const Rect c = caret_rect(scale);
      const float cx = (c.left + c.right) / 2, cy = (c.top + c.bottom) / 2;
      // A press within 30 units of the caret's centre keeps the caret where it is: 18 across and
      // 24 down is exactly 30 and still counts. Farther away, the index under the finger is used.
      const bool near = std::hypot(cmd.point.x - cx, cmd.point.y - cy) <= 30;
      const uint32_t at = near ? s.caret : index_at(cmd.point);
      // Start and end are equal, so this selects nothing but brings up the handles at that point.
      e.select_to(true, at, at, ctx);
      break;
    }
    case TextEditCmdKind::WordAt:
    case TextEditCmdKind::ParagraphAt: {
      // A point outside the content or an empty line selects nothing, but the command is still
      // consumed.
      if (!inside_content(cmd.point) || s.ed.text.empty()) break;
      const float x = (cmd.point.x - (st.rect.left + padding().left - s.trans_p)) * scale;
      if (const auto word = s.ed.word_range_at(x)) e.select_to(touch, word->first, word->second, ctx);
      break;
    }
    case TextEditCmdKind::SelectAll: e.select_all(ctx); break;
    case TextEditCmdKind::Tab:
      if (!props.accept_tab) return false;
      e.insert_text("\t", ctx);
      break;
    case TextEditCmdKind::Enter:
      s.his.commit();
      // The callback gets a view of the line, and the text itself stays as it is; clearing it
      // after a commit is up to the callback's owner.
      if (props.on_commit) call_taken(props.on_commit, std::string_view(s.ed.text), ctx.meta);
      break;
    case TextEditCmdKind::Escape:
      s.his.commit();
      if (node_.status() & UiNodeStatus::FOCUSED) node_.request_focus();
      break;
    case TextEditCmdKind::Undo:
      s.his.commit();
      e.undo(ctx);
      break;
    case TextEditCmdKind::Redo:
      s.his.commit();
      e.redo(ctx);
      break;
    case TextEditCmdKind::Copy: e.copy_selection(); break;
    case TextEditCmdKind::Cut: e.cut_selection(ctx); break;
    case TextEditCmdKind::Paste: e.paste(ctx); break;
    default: break;  // application shortcuts: consumed, nothing to do here
  }
  return true;
}

}  // namespace kgui
