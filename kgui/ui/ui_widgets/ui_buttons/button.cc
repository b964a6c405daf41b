#include "kgui/ui/ui_widgets/ui_buttons/button.h"

#include <fmt/format.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/text/font/native_font/font_properties.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_geometry/rect_inset.h"
#include "kgui/ui/ui_geometry/rounded_rect.h"
#include "kgui/ui/ui_widget/size_rules.h"
#include "kgui/ui/ui_widget/style_changed.h"

namespace kgui {
namespace {

uint8_t size_class(const UiContextMeta& meta) {
  const UiSizeClass* c = meta.find<UiSizeClass>();
  return c ? c->value() : 0;
}

bool animations_enabled(const UiContextMeta& meta) {
  const UiAnimations* a = meta.find<UiAnimations>();
  return a == nullptr || a->enabled;
}

Color half_blend(Color c, Color with) { return Color::lerp(c, with, 0.5f); }

Rect moved(Rect r, float dx, float dy) { return Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// A width-0 border is no border.
void drop_empty_border(std::optional<ButtonBorderStyle>& border) {
  if (border && border->width == 0) border.reset();
}

}  // namespace

Rect button_shadow_rect(Rect reactive) { return moved(inset_collapsing(reactive, -3), 0, 2); }

template <class Kind>
ButtonRaw<Kind>::ButtonRaw(ButtonRawProps<Kind> p) : Base(std::move(p)) {
  node.add_interest(kButtonInterest);
  drop_empty_border(props.border_style);
  if (UiWidget* c = this->child()) {
    StyleChanged message;
    c->broadcast_message(AnyRef::of(message));
  }
  node.mark_dirty(true);
}

template <class Kind>
std::string ButtonRaw<Kind>::debug() const {
  return fmt::format(
      "ButtonRaw {{ ui_node: UiNode({:#x}), props: ButtonRawProps {{ disabled: {}, slow_tap: {}, no_focus: {}, "
      "border_radius: {}, border: {}, child: {}, on_click: {} }}, st: {{ hovered: {}, delayed_on_click: {} }} }}",
      node.id(), props.disabled, props.slow_tap, props.no_focus, float_text(props.border_radius),
      props.border_style ? float_text(props.border_style->width) : "None", this->child_debug(),
      props.on_click ? "Some" : "None", st.hovered, st.delayed_on_click);
}

template <class Kind>
void ButtonRaw<Kind>::apply_context(UiContextMeta& meta, ContextPhase) {
  if (!props.fg) return;
  const UiTheme& theme = meta.get<UiTheme>();
  Color c = props.fg->resolve(theme);
  if (props.disabled) c = half_blend(c, theme.last_bg);
  if (theme.text.color == c && theme.text.font_weight >= FontWeight::Bold) return;
  UiTheme themed = theme;
  themed.text.color = c;
  themed.text.font_weight = FontWeight::Bold;
  themed.text.font_size = (size_class(meta) & 0x02) ? 13.0f : 11.0f;
  meta.provide(std::move(themed));
}

template <class Kind>
UiLayoutInfo ButtonRaw<Kind>::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  UiWidget* c = this->child();
  if (c == nullptr) return UiLayoutInfo{limits.pos, 0, 0};
  UiLayoutInfo narrowed = limits;
  LimitsSink sink(narrowed);
  c->size_rules(meta, sink);
  return visit_child_measure(*c, narrowed, meta);
}

template <class Kind>
RectPair ButtonRaw<Kind>::layout(Rect rect, UiContextData& ctx) {
  const RectPair r = Base::layout(rect, ctx);
  st.child_rects = r;
  return RectPair{r.taken, union_rect(r.painted, button_shadow_rect(r.taken))};
}

template <class Kind>
void ButtonRaw<Kind>::place(const UiWidgetRect& place, UiContextData& ctx) {
  const UiTheme& theme = ctx.meta.get<UiTheme>();
  const float scale = ctx.meta.scale;
  st.theme_shadow = theme.shadow;
  Color n = props.bg ? props.bg->resolve(theme) : theme.pri_color;
  Color h;
  if (props.disabled) {
    n = half_blend(n, theme.last_bg);
    h = n;
  } else if (const auto* lerp = std::get_if<ButtonLerpFg>(&props.bg_hovered)) {
    h = Color::lerp(n, theme.base_color.fg, lerp->factor);
  } else {
    h = std::get<ThemeColor>(props.bg_hovered).resolve(theme);
  }
  st.bg_range = {n, h};
  float half = 0;
  if (const auto& b = props.border_style) {
    st.bd_range = {b->color.resolve(theme), b->color_hovered.resolve(theme)};
    half = b->width * 0.5f;
  }

  const Rect& reactive = place.reactive;
  const Rect fill = inset_collapsing(reactive, half);
  const float radius = props.border_radius;
  const ButtonVertexCache::Key track_key{0, fill.right - fill.left, fill.bottom - fill.top, radius, 0.5f / scale};
  if (st.track.key != track_key) {
    st.track.points.clear();
    rounded_rect_outline(Rect{0, 0, track_key.width, track_key.height}, scale, st.track.points, radius);
    st.track.key = track_key;
  }
  st.track_ofs = Offset{fill.left, fill.top};
  if (const auto& b = props.border_style) {
    const ButtonVertexCache::Key key{b->width, reactive.right - reactive.left, reactive.bottom - reactive.top, radius,
                                     0.25f / scale};
    if (st.border.key != key) {
      rounded_rect_stroke(Rect{0, 0, key.width, key.height}, st.border.points, radius, b->width, key.precision);
      st.border.key = key;
    }
    st.bd_rect = reactive;
  }

  const float dx = reactive.left - st.child_rects.taken.left;
  const float dy = reactive.top - st.child_rects.taken.top;
  st.child_rects = RectPair{moved(st.child_rects.taken, dx, dy), moved(st.child_rects.painted, dx, dy)};
  this->place_self(place, ctx);
  if (UiWidget* c = this->child()) visit_child_place(*c, placement_of(st.child_rects), ctx);
}

template <class Kind>
void ButtonRaw<Kind>::set_disabled(bool disabled) {
  props.disabled = disabled;
  drop_empty_border(props.border_style);
  node.add_interest(kButtonInterest);
  if (disabled) {
    // An armed click must not fire on a later focus gain once the button is disabled.
    st.delayed_on_click = false;
    if (st.shadow_anime.value() > 0) st.shadow_anime.play_reverse(ui_clock_now(), node);
  }
  if (UiWidget* c = this->child()) {
    StyleChanged message;
    c->broadcast_message(AnyRef::of(message));
  }
  node.mark_dirty(true);
}

template <class Kind>
void ButtonRaw<Kind>::invoke_on_click() requires std::is_same_v<Kind, ButtonOnClick> {
  if (typename Kind::Fn fn = std::exchange(props.on_click, nullptr)) {
    fn();
    if (!props.on_click) props.on_click = std::move(fn);
  }
  node.schedule_render();
}

template <class Kind>
void ButtonRaw<Kind>::invoke_on_click_full(UiWidgetAncestors& ancestors,
                                           UiContext& ctx) requires std::is_same_v<Kind, ButtonOnClickFull> {
  if (typename Kind::Fn fn = std::exchange(props.on_click, nullptr)) {
    fn(*this, ancestors, ctx);
    // A handler that installed a successor is dropped here, after it returned.
    if (!props.on_click) props.on_click = std::move(fn);
  }
  node.schedule_render();
}

template <class Kind>
void ButtonRaw<Kind>::click(UiWidgetAncestors& ancestors, UiContext& ctx) {
  if constexpr (std::is_same_v<Kind, ButtonOnClick>) {
    invoke_on_click();
  } else {
    invoke_on_click_full(ancestors, ctx);
  }
}

template <class Kind>
WidgetEventControl ButtonRaw<Kind>::on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) {
  if (const uint8_t* left = event.item.get<WidgetEventKind::HoverChange>()) {
    const bool over = *left == 0;
    if (over != st.hovered) {
      st.hovered = over;
      if (!props.disabled) {
        AnimationController& a = st.shadow_anime;
        a.duration = animations_enabled(ctx.meta) ? 250'000 : 0;
        over ? a.play_forward(ui_clock_now(), node) : a.play_reverse(ui_clock_now(), node);
      }
      node.schedule_render();
    }
  } else if (const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>(); g && g->gesture) {
    if (props.disabled || !props.on_click) return WidgetEventControl::proceed(std::move(event));
    const GestureKind& kind = g->gesture->ty;
    if (std::holds_alternative<gesture::Tap>(kind) || std::holds_alternative<gesture::DoubleTap>(kind) ||
        std::holds_alternative<gesture::LongTap>(kind)) {
      return WidgetEventControl::stop();
    }
    if (const auto* tap = std::get_if<gesture::RawTap>(&kind)) {
      if (props.slow_tap && tap->tap_idx != 0) return WidgetEventControl::stop();
      if (!props.no_focus && !(node.status() & UiNodeStatus::FOCUSED)) {
        node.focus_plain();
        st.delayed_on_click = true;
      } else if (!st.delayed_on_click) {
        click(ancestors, ctx);
      }
      return props.slow_tap ? WidgetEventControl::stop() : WidgetEventControl::activated();
    }
  } else if (const bool* gained = event.item.get<WidgetEventKind::Focus>()) {
    const bool armed = std::exchange(st.delayed_on_click, false);
    // A focus loss disarms as well: the click belongs to the focus it asked for.
    if (*gained && armed) click(ancestors, ctx);
  }
  return WidgetEventControl::proceed(std::move(event));
}

template class ButtonRaw<ButtonOnClick>;
template class ButtonRaw<ButtonOnClickFull>;

}  // namespace kgui
