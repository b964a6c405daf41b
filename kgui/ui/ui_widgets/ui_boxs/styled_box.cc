/*
 * Draws a padded box with background, border and shadow around an optional child. The size passes
 * take the padding off on the way to the child and add it back to the answer. Layout stores the
 * rectangles, place turns them into outline and stroke geometry and informs the extensions, and
 * render draws from that stored state, so the three have to run in this order. Card puts such a
 * box inside itself, fills in radius and colour from the theme, and handles wheel and tap events.
 */
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/ui/ui_geometry/rect_inset.h"
#include "kgui/ui/ui_geometry/rounded_rect.h"
#include "kgui/ui/ui_widget/size_rules.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"

namespace kgui {
namespace {

// A size less the padding, never below 0 (a NaN counts as 0).
float shrunk(float size, float pad) {
  // Infinity less the padding is still infinity, so an unbounded size stays unbounded, which
  // measure relies on for a box without a child.
  const float s = size - pad;
  return s > 0 ? s : 0.0f;
}

bool has_shadow(const BoxShadow& s) { return s.offset.x != 0 || s.offset.y != 0 || s.blur_radius != 0; }

// Whether [lo, hi) meets the clip's [clo, chi); an empty extent meets it when its start lies inside.
bool spans_overlap(float lo, float hi, float clo, float chi) {
  // An empty extent at 5 would fail the general test against a clip of 5..10, since 5 < 5 is
  // false, so it is decided here.
  if (lo == hi) return clo <= lo && lo < chi;
  return lo < chi && clo < hi;
}

// Padding around `child` and nothing drawn: square corners, transparent, no border, no shadow.
StyledBoxRawProps plain_props(BoxInsets padding, UiWidgetBox child) {
  StyledBoxRawProps props;
  props.padding = padding;
  props.style.bg = ThemeColor::val(Color{});
  props.style.border = BoxBorder{.color = ThemeColor::val(Color{}), .width = 0};
  props.child = std::move(child);
  return props;
}

}  // namespace

UiWidgetBox StyledBoxRaw::boxed(UiWidgetBox child) {
  return new_boxed(plain_props(BoxInsets{.top = 10, .right = 14, .bottom = 10, .left = 14}, std::move(child)));
}

UiWidgetBox StyledBoxRaw::padded(BoxInsets padding, UiWidgetBox child) {
  return new_boxed(plain_props(padding, std::move(child)));
}

UiWidgetBox centered_styled_box(UiWidgetBox content, BoxInsets padding) {
  return UiWidgetBox::make<Center>(
      CenterProps{.child = StyledBoxRaw::new_boxed(plain_props(padding, std::move(content)))});
}

std::string StyledBoxRaw::debug() const {
  const BoxInsets& p = props.padding;
  const Rect& s = st.shadow_rect;
  return fmt::format(
      "StyledBoxRaw {{ ui_node: UiNode({:#x}), props: StyledBoxRawProps {{ padding: BoxInsets {{ top: {}, right: {}, "
      "bottom: {}, left: {} }}, extensions: {}, child: {} }}, st: {{ shadow_rect: Rect {{ left: {}, top: {}, right: "
      "{}, bottom: {} }} }} }}",
      node.id(), p.top, p.right, p.bottom, p.left, props.extensions.size(), child_debug(), s.left, s.top, s.right,
      s.bottom);
}

void StyledBoxRaw::size_rules(UiContextMeta& meta, SizeRuleSink& sink) {
  UiWidget* c = child();
  if (c == nullptr) return;
  const BoxInsets& p = props.padding;
  if (p == BoxInsets{}) return c->size_rules(meta, sink);
  SizeRuleOffsetSink padded(sink, p.left + p.right, p.top + p.bottom);
  c->size_rules(meta, padded);
}

UiLayoutInfo StyledBoxRaw::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  const BoxInsets& p = props.padding;
  const float dw = p.left + p.right;
  const float dh = p.top + p.bottom;
  // With 14 on the left and right, an offer of 100 gives the child 72; a child that takes 40 makes
  // the box 68 wide.
  UiLayoutInfo inner{
      {limits.pos.x + p.left, limits.pos.y + p.top}, shrunk(limits.width, dw), shrunk(limits.height, dh)};
  if (UiWidget* c = child()) {
    inner = visit_child_measure(*c, inner, meta);
  } else {
    // A box without a child fills what it is offered, and the viewport stands in where the offer
    // has no end.
    if (inner.width == kUnbounded) inner.width = meta.viewport_width;
    if (inner.height == kUnbounded) inner.height = meta.viewport_height;
  }
  return limits_of(
      rect_of(UiLayoutInfo{{inner.pos.x - p.left, inner.pos.y - p.top}, inner.width + dw, inner.height + dh}));
}

RectPair StyledBoxRaw::layout(Rect rect, UiContextData& ctx) {
  st.rect = rect;
  const BoxInsets& p = props.padding;
  const Rect inner =
      rect_collapsing(rect.left + p.left, rect.top + p.top, rect.right - p.right, rect.bottom - p.bottom);
  st.shadow_rect = rect;
  if (const BoxShadow& s = props.style.shadow; has_shadow(s)) {
    const float b = s.blur_radius;
    // The shadow is the box grown by the blur on each side, then moved: 0..100 with blur 8 and
    // offset 4 becomes -4..112.
    const Rect grown = rect_of(limits_of(Rect{rect.left - b, rect.top - b, rect.right + b, rect.bottom + b}));
    st.shadow_rect = union_rect(rect, Rect{grown.left + s.offset.x, grown.top + s.offset.y, grown.right + s.offset.x,
                                           grown.bottom + s.offset.y});
  }
  Rect painted = st.shadow_rect;
  if (UiWidget* c = child()) {
    st.child_rects = visit_child_layout(*c, inner, ctx);
    painted = union_rect(painted, st.child_rects.painted);
  }
  // Shadow and child widen the painted part; the space taken stays `rect`.
  return RectPair{rect, painted};
}

// Rebuilds outline and stroke when their inputs changed, and returns whether it did. The geometry
// starts at (0, 0), so moving the box costs no rebuild, while a new size, radius or scale does.
bool StyledBoxRaw::update_geometry(float scale) {
  const Rect box{0, 0, st.rect.right - st.rect.left, st.rect.bottom - st.rect.top};
  const float radius = props.style.radius.tl;
  bool rebuilt = false;
  const StyledBoxState::OutlineKey key{box.right, box.bottom, radius, 0.5f / scale};
  if (st.outline_stale || key != st.outline_key) {
    st.outline.clear();
    rounded_rect_outline(box, scale, st.outline, radius);
    st.outline_key = key;
    st.outline_stale = false;
    rebuilt = true;
  }
  const float width = props.style.border.width;
  // Without a border the old stroke is left as it is; render tests the same width and does not
  // draw it.
  if (width > 0) {
    const StyledBoxState::StrokeKey stroke_key{{box.right, box.bottom, radius, 0.25f / scale}, width};
    if (st.stroke_key != stroke_key) {
      rounded_rect_stroke(box, st.stroke, radius, width, stroke_key.outline.precision);
      st.stroke_key = stroke_key;
      rebuilt = true;
    }
  }
  return rebuilt;
}

void StyledBoxRaw::place(const UiWidgetRect& place, UiContextData& ctx) {
  const bool rebuilt = update_geometry(ctx.meta.scale);
  // A pure move rebuilds nothing, so the rectangle is compared too; otherwise the extensions would
  // not hear of the new position.
  if (rebuilt || st.told_rect != st.rect) {
    st.told_rect = st.rect;
    for (auto& ext : props.extensions) ext->on_place(st.outline, st.rect, ctx);
  }
  place_self(place, ctx);
  if (UiWidget* c = child()) visit_child_place(*c, placement_of(st.child_rects), ctx);
}

void StyledBoxRaw::render(UiContextData& ctx) {
  const Rect clip = ctx.current_clip();
  const Rect& r = st.rect;
  if (spans_overlap(r.left, r.right, clip.left, clip.right) && spans_overlap(r.top, r.bottom, clip.top, clip.bottom)) {
    ctx.render_box_style(props.style, r, st.outline, st.outline.size());
    const BoxBorder& border = props.style.border;
    if (border.width > 0) {
      // The stroke was built at (0, 0), so the box's corner goes along to move it into place.
      ctx.push_colored_vertexs(border.color, border.width, st.stroke, st.stroke.size(), Vec2{r.left, r.top});
    }
    for (auto& ext : props.extensions) ext->render(st.outline, r, ctx);
  }
  // The child is rendered even when the box itself lies outside the clip, because it may paint
  // beyond the box.
  SingleChildBox::render(ctx);
}

Card::Card(CardProps p) : props(std::move(p)), st{StyledBoxRaw(StyledBoxRawProps{}), kThemeRadius} {
  StyledBoxRawProps& inner = st.widget.props;
  inner.padding = props.padding;
  // kThemeRadius asks for the theme's radius; no theme is at hand yet, so 3 serves until
  // apply_context sets it.
  inner.style.radius = props.radius == kThemeRadius ? BorderRadius{3, 3, 3, 3} : props.radius;
  inner.style.border = BoxBorder{.color = ThemeColor::val(Color{}), .width = 0};
  inner.style.bg = props.color.value_or(ThemeColor::bg());
  inner.style.shadow = props.shadow;
  // The child moves to the inner box, which leaves props.child empty and the child with one owner.
  inner.child = std::exchange(props.child, UiWidgetBox());
  node.add_interest(UiNodeInterest::POINTER | UiNodeInterest::HOVER | UiNodeInterest::GESTURES);
  node.set_touch_flags(0x20);
  node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
}

std::string Card::debug() const {
  return fmt::format("Card {{ ui_node: UiNode({:#x}), props: CardProps {{ can_focus: {}, block_wheel: {} }}, st: {} }}",
                     node.id(), props.can_focus, props.block_wheel, st.widget.debug());
}

void Card::apply_context(UiContextMeta& meta, ContextPhase) {
  const UiTheme& theme = meta.get<UiTheme>();
  const BorderRadius radius = props.radius == kThemeRadius ? theme.radius : props.radius;
  if (radius != st.applied_radius) {
    st.applied_radius = radius;
    st.widget.props.style.radius = radius;
  }
  const Color color = props.color ? props.color->resolve(theme) : theme.base_color.bg;
  // Widgets inside the card see its colour as the last background. The theme is copied and
  // provided only if that colour differs, so a card of the same colour pushes nothing.
  if (color != theme.last_bg) {
    UiTheme on_card = theme;
    on_card.last_bg = color;
    meta.provide(std::move(on_card));
  }
}

UiLayoutInfo Card::measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) {
  // Taken before the card provides its theme, so that truncating to it removes that theme again
  // for the widgets outside the card.
  const size_t mark = meta.push_log_len();
  apply_context(meta, ContextPhase::Measure);
  // The qualified call runs the base version; an unqualified one would enter this override again.
  UiLayoutInfo result = UiWidget::measure_limited(limits, meta);
  meta.truncate_provided(mark);
  return result;
}

void Card::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  st.widget.place(place, ctx);
}

WidgetEventControl Card::on_event(BoxedWidgetEvent event, UiWidgetAncestors&, UiContext&) {
  if (event.item.kind() == WidgetEventKind::Scroll && props.block_wheel) return WidgetEventControl::stop();
  // A tap moves the focus but does not use up the event, which goes on below. g is null for other
  // kinds, and the gesture inside is checked for null as well.
  if (const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>();
      g && props.can_focus && g->gesture && std::holds_alternative<gesture::RawTap>(g->gesture->ty)) {
    node.focus_plain();
  }
  return WidgetEventControl::proceed(std::move(event));
}

}  // namespace kgui
