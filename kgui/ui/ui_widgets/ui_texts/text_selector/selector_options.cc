/*
 * Sizes, positions and draws the bar of labels, and turns a tap into the key of the label it hits.
 * `options_bar_size` and `options_bar_rect` are pure geometry; the selector calls the second
 * between the bar's `measure` and `place`. `measure` fills `ch_sizes`, which `place` needs to lay
 * the labels out, and `on_event` reads back the rectangles that placing stored in the nodes.
 * `texts`, `keys` and `ch_sizes` are parallel, so one index serves all three.
 */
#include "kgui/ui/ui_widgets/ui_texts/text_selector/selector_options.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/ui/ui_geometry/rounded_rect.h"
#include "kgui/ui/ui_widgets/ui_texts/text_selector/selector_handle.h"
#include "kgui/ui/ui_widgets/ui_texts/text_selector/text_selector.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

constexpr float kMarginX = 12.0f;
constexpr float kMarginY = 8.0f;
constexpr float kGap = 8.0f;
constexpr float kTapSlack = 8.0f;
constexpr float kOptionsSafeMargin = 6.0f;
constexpr float kZoneMargin = 6.0f;

// [a, b] ordered, or both its midpoint when they cross.
std::pair<float, float> span_or_mid(float a, float b) {
  if (a > b) return {(a + b) / 2, (a + b) / 2};
  return {a, b};
}

BoxStyle default_bar_style() {
  BoxStyle s;
  s.radius = BorderRadius{3, 3, 3, 3};
  s.border = BoxBorder{ThemeColor::val(Color{0, 0, 0, 0}), 0};
  s.bg = ThemeColor::bg();
  s.shadow = BoxShadow{Vec2{1, 1}, Color{0, 0, 0, 255}, 1, BoxShadowKind::ThemeColor};
  return s;
}

}  // namespace

// Labels 30, 34, 24 and 36 wide and 17 high give 124 + 3 * 8 + 24 = 172 by 17 + 16 = 33. No labels
// leave just the margins, 24 by 16.
Size options_bar_size(std::span<const Size> labels) {
  float w = 0, h = 0;
  for (const Size& s : labels) {
    w += s.width;
    h = std::max(h, s.height);
  }
  // The check keeps the unsigned `size() - 1` from wrapping when there are no labels.
  if (!labels.empty()) w += kGap * static_cast<float>(labels.size() - 1);
  return {w + 2 * kMarginX, h + 2 * kMarginY};
}

Rect options_bar_rect(const UiContextMeta& meta, const Rect (&hited)[2], Size bar) {
  const float w = meta.viewport_width, h = meta.viewport_height, y = meta.view_offset_y;
  const BoxInsets& in = meta.safe_area;
  auto [al, ar] =
      span_or_mid(std::min(w, 0.0f) + in.left + kOptionsSafeMargin, std::max(w, 0.0f) - in.right - kOptionsSafeMargin);
  const float t0 = std::min(h, 0.0f) + y + in.top, b0 = std::max(h, 0.0f) + y - in.bottom;
  auto [at, ab] = span_or_mid(std::min(t0, b0) + kOptionsSafeMargin, std::max(t0, b0) - kOptionsSafeMargin);

  // The union of both handles' zones: caret rectangle and knob, widened by 6 on each side. Carets
  // at x 99..101 and 199..201 on a line at 300..320 have knobs centred at y 344, which gives
  // 82..218 by 294..362.
  float top = INFINITY, bottom = -INFINITY, left = INFINITY, right = -INFINITY;
  for (const Rect& r : hited) {
    const Offset c = knob_center(r, meta);
    const auto [zl, zr] =
        span_or_mid(std::min(r.left, c.x - kKnobHalf) - kZoneMargin, std::max(r.right, c.x + kKnobHalf) + kZoneMargin);
    const auto [zt, zb] =
        span_or_mid(std::min(r.top, c.y - kKnobHalf) - kZoneMargin, std::max(r.bottom, c.y + kKnobHalf) + kZoneMargin);
    top = std::min(top, zt);
    bottom = std::max(bottom, zb);
    left = std::min(left, zl);
    right = std::max(right, zr);
  }
  const float sw = bar.width, sh = bar.height;
  float by;
  // With that zone and a bar 33 high, 294 >= 6 + 33 holds and the bar takes 261..294. A zone of
  // 4..72 leaves no room above, so the bar starts at 72 if it ends before the lower limit.
  if (top >= at + sh) {
    by = top - sh;
  } else if (ab > bottom + sh) {
    by = bottom;
  } else {
    by = (top + bottom) / 2 - sh / 2;
  }
  float bx = (left + right) / 2 - sw / 2;
  // The left limit is applied first and the right one last, so the right one wins for a bar that
  // is too wide: 900 wide between 6 and 794 goes from -300 to 6 to -106. A NaN position falls back
  // to the limit being applied.
  bx = std::isnan(bx) ? al : std::max(bx, al);
  bx = std::isnan(bx) ? ar - sw : std::min(ar - sw, bx);
  return {std::min(bx, bx + sw), std::min(by, by + sh), std::max(bx, bx + sw), std::max(by, by + sh)};
}

SelectorOptions::SelectorOptions(std::span<const SelectorOptionSpec> options) : style(default_bar_style()) {
  node.set_touch_flags(32);
  node.add_interest(UiNodeInterest::POINTER | UiNodeInterest::HOVER | UiNodeInterest::GESTURES);
  for (const SelectorOptionSpec& o : options) {
    texts.items.push_back(TextRaw::from_tr_id(o.text_id));
    keys.push_back(o.key);
  }
  ch_sizes.reserve(options.size());
}

std::string SelectorOptions::debug() const {
  return fmt::format("SelectorOptions {{ ui_node: UiNode({:#x}), options: {}, style: {} }}", node.id(), texts.debug(),
                     debug_text(style));
}

void SelectorOptions::prepare(UiContextData& ctx) {
  for (TextRaw& t : texts.items) visit_child_prepare(t, ctx);
}

UiLayoutInfo SelectorOptions::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  // A repeated measure must start afresh, or the sizes would no longer line up with the labels.
  ch_sizes.clear();
  for (TextRaw& t : texts.items) {
    const UiLayoutInfo got = visit_child_measure(t, limits, meta);
    ch_sizes.push_back({got.width, got.height});
  }
  const Size s = options_bar_size(ch_sizes);
  // The labels were measured at `limits.pos`, so the box around them starts one margin further up
  // and left.
  return {{limits.pos.x - kMarginX, limits.pos.y - kMarginY}, s.width, s.height};
}

void SelectorOptions::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  if (texts.items.empty()) return;
  // `TextSelector::place` measures the bar just before placing it, which is what fills these
  // sizes.
  if (ch_sizes.size() < texts.items.size()) klib::fatal("internal error: the options bar placed before measured");
  const Rect& r = place.reactive;
  float x = std::min(r.right - kMarginX, r.left + kMarginX);
  // Labels of different heights share this centre line.
  const float cy = ((r.top + kMarginY) + (r.bottom - kMarginY)) / 2;
  for (size_t i = 0; i < texts.items.size(); ++i) {
    const Size s = ch_sizes[i];
    const Rect label{x, cy - s.height / 2, x + s.width, cy + s.height / 2};
    visit_child_layout(texts.items[i], label, ctx);
    visit_child_place(texts.items[i], UiWidgetRect{label, label}, ctx);
    x += s.width + kGap;
  }
}

void SelectorOptions::render(UiContextData& ctx) {
  Rect r;
  {
    CellLock lock(node.cell());
    r = node.cell().rect.reactive;
  }
  std::vector<Vec2> outline;
  // Built at the origin with the bar's size, unlike the knob's outline; the position goes to
  // `render_box_style` in `r`. It takes a single radius; the default style has the same one at all
  // four corners.
  rounded_rect_outline(Rect{0, 0, std::fabs(r.right - r.left), std::fabs(r.bottom - r.top)}, ctx.meta, outline,
                       style.radius.tl);
  ctx.render_box_style(style, r, outline, outline.size());
  for (TextRaw& t : texts.items) visit_child_render(t, ctx);
}

WidgetEventControl SelectorOptions::on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) {
  const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>();
  if (g == nullptr || !g->gesture || !std::holds_alternative<gesture::Tap>(g->gesture->ty)) {
    return WidgetEventControl::stop();
  }
  // The tap's y is not used. The bar's centre line stands in for it below, so a tap that reached
  // the bar is judged by its x.
  const float tx = std::get<gesture::Tap>(g->gesture->ty).pos.x;
  float cy;
  {
    CellLock lock(node.cell());
    const Rect& bar = node.cell().rect.reactive;
    cy = (bar.top + bar.bottom) / 2;
  }
  for (size_t i = 0; i < texts.items.size(); ++i) {
    Rect r;
    {
      CellLock lock(texts.items[i].node.cell());
      r = texts.items[i].node.cell().rect.reactive;
    }
    const auto [l, rt] = span_or_mid(r.left - kTapSlack, r.right + kTapSlack);
    const auto [t, b] = span_or_mid(r.top - kTapSlack, r.bottom + kTapSlack);
    // Half-open ranges, tried in display order. Labels at 12..42 and 50..84 answer to 4..50 and
    // 42..92, so a tap at 46 lies in both and the first one takes it; 50 goes to the second.
    if (tx >= l && tx < rt && cy >= t && cy < b) {
      TextSelector& selector = selector_of(ancestors);
      selector.tys->on_selector_event({.kind = SelectorEvent::Kind::OptionChosen, .key = keys[i]}, ancestors, ctx);
      break;
    }
  }
  return WidgetEventControl::stop();
}

void SelectorOptions::broadcast_message(AnyRef message) {
  for (TextRaw& t : texts.items) t.broadcast_message(message);
}

}  // namespace kgui
