/*
 * Draws a horizontal slider and turns taps and drags into progress values. Layout stores the rect,
 * place builds the track, cap and thumb outlines from it, and render pushes them and keeps the
 * buffer ids. A later progress change normally goes through set_progress to on_update, which
 * rewrites the recorded pieces; a fill too short for two caps needs a fresh shape and so marks the
 * node dirty. Gestures reach set_progress through change_from, which asks the on_change callback
 * first. Hover drives the shadow, patched on animation frames.
 */
#include "kgui/ui/ui_widgets/bar_widgets/slider.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_context/render_patches.h"
#include "kgui/ui/ui_geometry/rounded_polygon.h"
#include "kgui/ui/ui_widgets/ui_popups/popup.h"

namespace kgui {
namespace {

constexpr uint64_t kHoverUs = 300'000;
constexpr uint64_t kAnimatedHoverUs = 250'000;
constexpr float kThumbShadowBlur = 1.6547f;

// The bar: the widget inset by half the thumb on each side; both ends at the centre when the widget is
// narrower than the thumb.
struct Bar {
  float left = 0;
  float right = 0;
  float len() const { return right - left; }
};

// With a rect from 0 to 200 and a thumb 20 wide, the bar runs from 10 to 190. With a rect only 10
// wide the ends would cross at 10 and 0, so both become 5. The negated comparison also catches
// NaN.
Bar bar_of(const Rect& r, float thumb_width) {
  Bar bar{r.left + thumb_width / 2, r.right - thumb_width / 2};
  if (!(bar.left <= bar.right)) bar.left = bar.right = (r.left + r.right) / 2;
  return bar;
}

// The row's height: the largest of thumb, fill and track (a NaN fill counts as the track, a NaN result of
// those two as the thumb).
float row_height(const SliderProps& p) {
  const float fill = std::isnan(p.progress_height) ? p.track_height : p.progress_height;
  float inner = std::max(fill, p.track_height);
  if (std::isnan(inner)) inner = p.thumb_size.height;
  return std::max(p.thumb_size.height, inner);
}

// Where a shape's points go for the shape to stand at (x, y) in the row.
Vec2 offset_at(const SliderShape& s, float x, float y) { return {x - s.origin.x, y - s.origin.y + s.y_shift}; }

// The fill's body: two triangles between the caps' centres.
std::vector<Vec2> body_points(float x0, float x1, float top, float height) {
  // The two triangles share the diagonal from (x0, y1) to (x1, top). The count is always six
  // points, so a patch has the same size as the recorded piece.
  const float y1 = top + height;
  return {{x0, top}, {x0, y1}, {x1, top}, {x1, top}, {x0, y1}, {x1, y1}};
}

// A recorded piece rewritten in place; one never recorded asks for a new frame of the node instead.
template <class Step>
void patch_piece(const UiNode& node, const std::optional<CtxVertexsBufId>& buf, Step&& step) {
  if (!buf) {
    // A full render that is already due records the piece anyway, so asking again would be
    // redundant.
    if (!full_render_coming(node)) node.schedule_render();
    return;
  }
  patch_item_guarded(node, *buf, std::forward<Step>(step));
}

// The fill length for `progress` on `bar`, and whether it is drawn as body plus caps.
struct Fill {
  float length = 0;
  bool long_enough = false;
};
// On a bar of 180 with a fill height of 8, progress 0.5 gives 90 and is drawn as body plus caps.
// Progress 0.02 gives 3.6, less than the two cap radii together, so the single short shape is used
// instead.
Fill fill_of(const SliderProps& p, const Bar& bar) {
  const float length = p.progress * bar.len();
  return {length, p.progress_height > 0 && p.progress > 0 && length >= p.progress_height};
}

// Centres the thumb on the end of the fill: with the bar starting at 10, a fill of 90 and a thumb
// 20 wide, its left edge is at 90 and its middle at 100.
float thumb_left(const SliderProps& p, const Bar& bar, float fill_length) {
  return std::min(bar.right, bar.left + fill_length - p.thumb_size.width / 2);
}

}  // namespace

Slider::Slider(SliderProps p)
    : props(std::move(p)),
      st{.hover_anime = AnimationController(std::make_unique<CurveReverse>(std::make_unique<CurveCubic>()), kHoverUs)} {
  // NaN is replaced first because clamp would hand it back unchanged, and the fill and thumb
  // positions are computed straight from progress.
  props.progress = std::isnan(props.progress) ? 0.0f : std::clamp(props.progress, 0.0f, 1.0f);
  sync_input_interest();
  node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
}

// A slider without a callback is treated like a disabled one and takes no input. The inactive case
// sets the touch flags to exactly 0x30, while the active case keeps bits that are already there.
// Call it again whenever disabled changes.
void Slider::sync_input_interest() {
  constexpr uint16_t kBits = UiNodeInterest::HOVER | UiNodeInterest::GESTURES;
  if (!props.on_change || props.disabled) {
    node.remove_interest(kBits);
    node.set_touch_flags(0x30);
  } else {
    node.add_interest(kBits);
    node.set_touch_flags(node.cell().touch_flags | 0x30);
  }
}

void Slider::set_disabled(bool disabled) {
  if (disabled == props.disabled) return;
  props.disabled = disabled;
  sync_input_interest();
  // A slider disabled under the pointer gets no leave event: its shadow fades now.
  if (disabled && st.hovered) {
    st.hovered = false;
    st.hover_anime.play_reverse(ui_clock_now(), node);
  }
  // The fill colour depends on disabled, and on_update would not repaint it because it returns
  // early while progress is unchanged.
  node.mark_dirty(false);
}

// A callback has no printable form, so only its presence is shown.
std::string Slider::debug() const {
  const SliderProps& p = props;
  return fmt::format(
      "Slider {{ ui_node: UiNode({:#x}), props: SliderProps {{ progress: {}, progress_height: {}, track_height: {}, "
      "disabled: {}, thumb_auto_hide: {}, thumb_border_radius: {}, thumb_size: Size {{ width: {}, height: {} }}, "
      "on_change: {} }}, st: {{ bar_lay_width: {}, painted_progress: {}, hovered: {} }} }}",
      node.id(), p.progress, p.progress_height, p.track_height, p.disabled, p.thumb_auto_hide, p.thumb_border_radius,
      p.thumb_size.width, p.thumb_size.height, p.on_change ? "Some(..)" : "None", st.bar_lay_width, st.painted_progress,
      st.hovered);
}

// NaN and unchanged values are ignored; others are clamped to 0..1. With a fill height of 8 on a
// bar of 180, 0.02 gives 3.6, and the short shape has to be rebuilt for its new width. At 0.5 the
// fill is 90 and patching is enough.
void Slider::set_progress(float progress) {
  if (std::isnan(progress)) return;
  progress = std::clamp(progress, 0.0f, 1.0f);
  if (progress == props.progress) return;
  props.progress = progress;
  if (props.progress_height > 0 && props.progress_height > progress * st.bar_lay_width) {
    st.progress_short.reset();
    st.progress_short_buf.reset();
    node.mark_dirty(false);
  } else {
    // After a short fill no body or right cap is recorded; patch_piece then requests a render from
    // on_update, so growing out of the short shape works too.
    node.request_update();
  }
}

// A negative width is flipped first: x 50 with width -30 becomes x 20 with width 30. If the thumb
// does not fit, the bar collapses to the middle and the result is one thumb wide: x 0 and width 10
// with a thumb of 20 give x -5 and width 20. An infinite width falls back to a bar as long as the
// viewport.
UiLayoutInfo Slider::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  float left = limits.pos.x, width = limits.width;
  if (width < 0) {
    left += width;
    width = -width;
  }
  const float half = props.thumb_size.width / 2;
  float bar_left = left + half, bar_len = width - 2 * half;
  if (!(bar_len >= 0)) {
    bar_left = left + width / 2;
    bar_len = 0;
  }
  if (std::isinf(bar_len)) bar_len = meta.viewport_width;
  return UiLayoutInfo{{bar_left - half, limits.pos.y}, bar_len + props.thumb_size.width, row_height(props)};
}

// Returns the layout rect together with a larger one for painting. A rect from 0 to 10 with a
// thumb of 20 is painted from -5 to 15, then widened to -7 and 17 by margins equal to those of the
// shadow bounds in render.
RectPair Slider::layout(Rect rect, UiContextData&) {
  st.rect = rect;
  Rect painted = rect;
  const float tw = props.thumb_size.width;
  if (painted.right - painted.left < tw) {
    const float cx = (painted.left + painted.right) / 2;
    painted.left = cx - tw / 2;
    painted.right = cx + tw / 2;
  }
  return RectPair{rect, Rect{painted.left - 2, painted.top - 1, painted.right + 2, painted.bottom + 3}};
}

// Shapes are rebuilt only when something they depend on has changed: the scale affects all of
// them, the bar length just the track, its border and the short fill. It reads st.rect, so layout
// must have run before.
void Slider::place(const UiWidgetRect& place, UiContextData& ctx) {
  const float scale = ctx.meta.scale;
  const bool rebuild = scale != st.built_scale;
  st.built_scale = scale;
  const SliderRow r = row();
  const Bar bar = bar_of(st.rect, props.thumb_size.width);
  const float len = bar.len();

  bool track_rebuilt = false;
  if (props.track_height > 0 && (rebuild || len != st.bar_lay_width || !st.track)) {
    st.track = rounded_rect_fill_stroke(r, 0, 0, len, props.track_height, props.track_height / 2, scale);
    track_rebuilt = true;
  }
  // Tied to the track's rebuild, so that the ring cannot keep the length of an earlier track.
  if (props.track_border.width > 0 && (track_rebuilt || !st.track_border)) {
    SliderShape& ring = st.track_border.emplace();
    track_border_shape(r, ring, 0, 0, len, props.track_height, props.track_border.width, scale);
  }

  const float ph = props.progress_height;
  if (ph > 0) {
    const float radius = ph / 2;
    if (radius != st.caps_radius || !st.left_cap || !st.right_cap || rebuild) {
      st.left_cap = rounded_polygon_outline(true, scale, radius);
      st.right_cap = rounded_polygon_outline(false, scale, radius);
      // The old buffers were recorded from the previous outlines. Dropping them makes patch_piece
      // ask for a render instead of writing new points into them.
      st.left_cap_buf.reset();
      st.right_cap_buf.reset();
      st.caps_radius = radius;
    }
    const float fill = props.progress * len;
    // Rebuilt on each place while the fill is short, because its width is the fill length itself.
    if (ph > fill) st.progress_short = rounded_rect_fill_stroke(r, 0, 0, fill, ph, radius, scale);
  }
  // Stored only after the track check above has compared it with the new length. set_progress uses
  // it to tell a short fill from a long one.
  st.bar_lay_width = len;

  if (rebuild || !st.thumb) {
    const Size& t = props.thumb_size;
    st.thumb = rounded_rect_fill_stroke(r, 0, 0, t.width, t.height, props.thumb_border_radius, scale);
    st.thumb_border.reset();
    if (props.thumb_border.width > 0) {
      thumb_border_shape(r, st.thumb_border.emplace(), 0, 0, t.width, t.height, props.thumb_border_radius,
                         props.thumb_border.width, scale);
    }
  }
  place_self(place, ctx);
}

Color Slider::shadow_color(const UiContextData& ctx) const {
  Color color = ThemeColor::shadow().resolve(ctx);
  const float v = std::floor(std::clamp(hover_value() * 255.0f, 0.0f, 255.0f));
  color.a = static_cast<uint8_t>(color.a * v / 255.0f);
  return color;
}

// Used for the first recording as well as for the patches, so track and thumb keep the same order
// in the buffer. The thumb position comes from the current progress, which lets the shadow follow
// a drag.
std::vector<ColorVertex> Slider::shadow_vertices(const UiContextData& ctx) const {
  const Bar bar = bar_of(st.rect, props.thumb_size.width);
  const float top = st.rect.top;
  const Color color = shadow_color(ctx);
  const float tx = thumb_left(props, bar, fill_of(props, bar).length);
  const ShapePiece pieces[] = {
      {.shape = props.track_height > 0 && st.track ? &*st.track : nullptr, .at = {bar.left, top}, .color = color},
      {.shape = st.thumb ? &*st.thumb : nullptr, .at = {tx, top}, .color = color},
  };
  return shape_chain_vertices(pieces);
}

void Slider::render(UiContextData& ctx) {
  const Bar bar = bar_of(st.rect, props.thumb_size.width);
  const float top = st.rect.top;
  const float row_h = row_height(props);

  // Each buffer id is cleared before its piece is considered, so a piece skipped this time leaves
  // no old id for a later patch.
  st.shadow_buf.reset();
  // The hovered test matters at the start of the fade, when the value is still about zero: the
  // shadow must be recorded then, or on_animation_frame would have nothing to patch.
  if (!props.disabled && props.on_change && (hover_value() > 0.001f || st.hovered)) {
    const std::vector<ColorVertex> vertices = shadow_vertices(ctx);
    std::vector<Vec2> points;
    points.reserve(vertices.size());
    for (const ColorVertex& v : vertices) points.push_back({v.x, v.y});
    const std::span<const Vec2> shapes[] = {points};
    const Rect bounds{st.rect.left - 2, top - 1, st.rect.right + 2, st.rect.bottom + 3};
    st.shadow_buf = ctx.push_shadow(shapes, {}, shadow_color(ctx), false, bounds, kThumbShadowBlur);
  }

  if (props.track_height > 0 && st.track) {
    ctx.push_list_points(st.track->points, offset_at(*st.track, bar.left, top), props.track_color.resolve(ctx));
  }
  if (props.track_border.width > 0 && st.track_border) {
    ctx.push_list_points(st.track_border->points, offset_at(*st.track_border, bar.left, top),
                         props.track_border.color.resolve(ctx));
  }

  const float ph = props.progress_height;
  const Fill fill = fill_of(props, bar);
  st.fill_body_buf.reset();
  st.left_cap_buf.reset();
  st.right_cap_buf.reset();
  st.progress_short_buf.reset();
  if (ph > 0 && props.progress > 0) {
    const Color color = (props.disabled ? ThemeColor::bg_lerp_fg(0.2f) : props.progress_color).resolve(ctx);
    const float r = ph / 2;
    const float fill_top = top + (row_h - ph) / 2;
    if (fill.long_enough && st.left_cap && st.right_cap) {
      // The body runs between the cap centres. For a bar starting at 10, a fill of 90 and a radius
      // of 4, that is from 14 to 96, with the caps centred on those two points.
      st.fill_body_buf =
          ctx.push_list_points(body_points(bar.left + r, bar.left + fill.length - r, fill_top, ph), {}, color);
      st.left_cap_buf = ctx.push_list_points(*st.left_cap, {bar.left + r, fill_top + r}, color);
      st.right_cap_buf = ctx.push_list_points(*st.right_cap, {bar.left + fill.length - r, fill_top + r}, color);
    } else if (st.progress_short) {
      st.progress_short_buf =
          ctx.push_list_points(st.progress_short->points, offset_at(*st.progress_short, bar.left, top), color);
    }
  }
  // Remembers which progress the recorded pieces show; on_update compares against it to see
  // whether there is work to do.
  st.painted_progress = props.progress;

  const float tx = thumb_left(props, bar, fill.length);
  st.thumb_buf.reset();
  st.thumb_border_buf.reset();
  if (st.thumb) {
    st.thumb_buf =
        ctx.push_list_points(st.thumb->points, offset_at(*st.thumb, tx, top), props.thumb_color.resolve(ctx));
  }
  if (props.thumb_border.width > 0 && st.thumb_border) {
    st.thumb_border_buf = ctx.push_list_points(st.thumb_border->points, offset_at(*st.thumb_border, tx, top),
                                               props.thumb_border.color.resolve(ctx));
  }
}

// Moves the recorded pieces to the new progress without a full render. The left cap is left alone
// because its position does not depend on progress.
void Slider::on_update(UiWidgetAncestors&, UiContext& ctx) {
  if (props.progress == st.painted_progress) return;
  const Bar bar = bar_of(st.rect, props.thumb_size.width);
  const float top = st.rect.top;
  const Fill fill = fill_of(props, bar);
  // A short fill is not patched here, since set_progress has already marked the node dirty for it.
  if (fill.long_enough) {
    const Color color = (props.disabled ? ThemeColor::bg_lerp_fg(0.2f) : props.progress_color).resolve(ctx);
    const float ph = props.progress_height, r = ph / 2;
    const float fill_top = top + (row_height(props) - ph) / 2;
    patch_piece(node, st.fill_body_buf, [&] {
      patch_colored_points(ctx, *st.fill_body_buf, body_points(bar.left + r, bar.left + fill.length - r, fill_top, ph),
                           {}, color);
    });
    if (st.right_cap) {
      patch_piece(node, st.right_cap_buf, [&] {
        patch_colored_points(ctx, *st.right_cap_buf, *st.right_cap, {bar.left + fill.length - r, fill_top + r}, color);
      });
    }
  }
  const float tx = thumb_left(props, bar, fill.length);
  if (st.thumb) {
    patch_piece(node, st.thumb_buf, [&] {
      patch_colored_points(ctx, *st.thumb_buf, st.thumb->points, offset_at(*st.thumb, tx, top),
                           props.thumb_color.resolve(ctx));
    });
  }
  if (props.thumb_border.width > 0 && st.thumb_border) {
    patch_piece(node, st.thumb_border_buf, [&] {
      patch_colored_points(ctx, *st.thumb_border_buf, st.thumb_border->points, offset_at(*st.thumb_border, tx, top),
                           props.thumb_border.color.resolve(ctx));
    });
  }
  // A missing shadow is normal while the pointer is away, so unlike the other pieces it does not
  // request a render.
  if (st.shadow_buf) {
    patch_item_guarded(node, *st.shadow_buf,
                       [&] { patch_colored_vertices(ctx, *st.shadow_buf, shadow_vertices(ctx)); });
  }
  st.painted_progress = props.progress;
}

// Maps x over the whole rect: from 0 to 200, x 50 gives 0.25, and positions outside are held at 0
// or 1. Moves that do not change the value are dropped, but a final one is still reported so that
// the callback learns the gesture has ended.
void Slider::change_from(float x, bool done, UiWidgetAncestors& ancestors, UiContext& ctx) {
  const Rect& r = st.rect;
  if (!(r.right > r.left) || !props.on_change) return;  // no width: no value to map to
  const float value = std::min(1.0f, std::max(0.0f, x - r.left) / (r.right - r.left));
  if (!done && value == props.progress) return;
  // Moved out for the call because the callback receives this slider and may replace on_change;
  // otherwise it could destroy itself while running.
  SliderOnChange callback = std::exchange(props.on_change, nullptr);
  if (callback(value, props.progress, done, *this, ancestors, ctx)) set_progress(value);
  // A callback that installed a new one keeps it.
  if (!props.on_change) props.on_change = std::move(callback);
}

WidgetEventControl Slider::on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) {
  if (const uint8_t* leaving = event.item.get<WidgetEventKind::HoverChange>()) {
    // Zero means the pointer came in; any other value means it left.
    const bool now = *leaving == 0;
    if (!props.disabled && props.on_change && now != st.hovered) {
      st.hovered = now;
      // With UI animations on, the hover eases in 250 ms; otherwise it keeps the 300 ms it was built with.
      if (ui_animations_enabled(ctx.meta)) st.hover_anime.duration = kAnimatedHoverUs;
      if (now) {
        st.hover_anime.play_forward(ui_clock_now(), node);
      } else {
        st.hover_anime.play_reverse(ui_clock_now(), node);
      }
      // Needed on entering, when no shadow has been recorded yet for the animation frames to
      // patch.
      node.schedule_render();
    }
    return WidgetEventControl::proceed(std::move(event));
  }
  const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>();
  // Both a different event and a gesture event without a gesture are passed on untouched.
  if (g == nullptr || !g->gesture) return WidgetEventControl::proceed(std::move(event));
  const GestureKind& kind = g->gesture->ty;
  if (const auto* tap = std::get_if<gesture::Tap>(&kind)) {
    // A tap is complete in itself, so it is reported as done right away.
    change_from(tap->pos.x, true, ancestors, ctx);
    return WidgetEventControl::stop();
  }
  if (const auto* start = std::get_if<gesture::RawDragStart>(&kind)) {
    change_from(drag_last_point(*start, *g->gesture).x, false, ancestors, ctx);
    return WidgetEventControl::capture(node);
  }
  // Only the newest sample counts, as the ones before it are already out of date. A drag without
  // samples falls through and is passed on.
  if (const auto* drag = std::get_if<gesture::RawDrag>(&kind); drag && !drag->samples.empty()) {
    change_from(drag->samples.back().position.x, false, ancestors, ctx);
    return WidgetEventControl::stop();
  }
  if (const auto* end = std::get_if<gesture::RawDragEnd>(&kind)) {
    change_from(end->pos.x, true, ancestors, ctx);
    return WidgetEventControl::stop();
  }
  return WidgetEventControl::proceed(std::move(event));
}

void Slider::on_animation_frame(uint64_t now_us, UiWidgetAncestors&, UiContext& ctx) {
  // Ticked before the shadow is rebuilt, so its colour uses the hover value of this frame.
  st.hover_anime.tick(now_us, node);
  if (st.shadow_buf) {
    patch_item_guarded(node, *st.shadow_buf,
                       [&] { patch_colored_vertices(ctx, *st.shadow_buf, shadow_vertices(ctx)); });
  }
}

}  // namespace kgui
