// How a button records itself (shadow, background, border, child, in that order) and how its hover frames
// re-colour what it recorded in place.

#include <cmath>

#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_context/box_style.h"
#include "kgui/ui/ui_context/render_patches.h"
#include "kgui/ui/ui_widget/rect_meet.h"
#include "kgui/ui/ui_widgets/ui_buttons/button.h"

namespace kgui {
namespace {

// The shadow's reach around the button and its downward offset.
constexpr float kShadowBlur = 3;
constexpr float kShadowDrop = 2;

Vec2 vec(Offset o) { return Vec2{o.x, o.y}; }

// The recorded colour vertices of `handle` again in `color`; positions stay.
void recolour(UiContextData& ctx, const CtxVertexsBufId& handle, Color color) {
  const auto& cpu = ctx.render_buffers.colored;
  std::vector<ColorVertex> prepared;
  for (uint64_t i = handle.start; i < handle.end && i < cpu.size(); ++i) {
    prepared.push_back(ColorVertex{color.packed(), cpu[i].x, cpu[i].y});
  }
  patch_colored_vertices(ctx, handle, std::move(prepared));
}

}  // namespace

template <class Kind>
void ButtonRaw<Kind>::record_shadow(UiContextData& ctx, float e) {
  const Rect r = node.cell().rect.reactive;
  const Rect area = button_shadow_rect(r);
  const Color color = faded_shadow(st.theme_shadow, e);
  const float s = ctx.meta.scale;
  const float radius = props.border_radius;
  const float m = 2 * (kShadowBlur + radius + 1 / s);
  if (m > r.right - r.left || m >= r.bottom - r.top) {
    const std::span<const Vec2> shapes[1] = {st.track.points};
    const Vec2 at{st.track_ofs.x, st.track_ofs.y + kShadowDrop};
    st.shadow_buf = ctx.push_shadow(shapes, at, color, true, area, kShadowBlur);
  } else {
    st.shadow_buf = push_nine_slice_shadow(ctx, area, radius, kShadowBlur, shadow_extent(), color);
  }
  // Drawn in this frame, but a moving container records its content anew every frame.
  if (ctx.meta.in_motion) st.shadow_buf = CtxShadowContentMoving{};
}

template <class Kind>
bool ButtonRaw<Kind>::render_hover_shadow(UiContextData& ctx) {
  AnimationController& anime = st.shadow_anime;
  if (anime.running()) anime.tick(ui_clock_now(), node);
  if (st.track.points.empty()) return false;  // not placed yet
  if (!rects_meet(node.cell().rect.reactive, ctx.current_clip())) return false;
  const float e = anime.value();
  if (!props.disabled && (st.hovered || e > 0.001f)) {
    record_shadow(ctx, e);
  } else {
    st.shadow_buf.reset();
  }
  return true;
}

template <class Kind>
void ButtonRaw<Kind>::render(UiContextData& ctx) {
  if (!render_hover_shadow(ctx)) return;
  const float e = st.shadow_anime.value();
  st.bg_buf =
      ctx.push_strip_points(st.track.points, vec(st.track_ofs), Color::lerp(st.bg_range.first, st.bg_range.second, e));
  if (props.border_style && !st.border.points.empty()) {
    st.border_buf = ctx.push_list_points(st.border.points, Vec2{st.bd_rect.left, st.bd_rect.top},
                                         Color::lerp(st.bd_range.first, st.bd_range.second, e));
  } else {
    st.border_buf.reset();
  }
  Base::render(ctx);
}

template <class Kind>
void ButtonRaw<Kind>::on_animation_frame(uint64_t now_us, UiWidgetAncestors&, UiContext& ctx) {
  AnimationController& anime = st.shadow_anime;
  anime.tick(now_us, node);
  const float e = anime.value();
  // Main thread under the window's context lock: no frame encodes while the vertices are rewritten.
  if (st.shadow_buf) {
    const Color shadow = faded_shadow(st.theme_shadow, e);
    if (const auto* v4 = std::get_if<CtxShadowV4BufIdInner>(&*st.shadow_buf)) {
      patch_item_guarded(node, v4->strip, [&] {
        patch_textured_vertices(ctx, v4->strip, nine_slice_shadow_vertexs(*v4, shadow_extent(), shadow.packed()));
        if (v4->center) recolour(ctx, *v4->center, shadow);
      });
    } else if (const auto* blurred = std::get_if<CtxVertexsBufId>(&*st.shadow_buf)) {
      patch_item_guarded(node, *blurred, [&] { recolour(ctx, *blurred, shadow); });
    }
  }
  if (st.bg_buf && !st.track.points.empty()) {
    const Color bg = Color::lerp(st.bg_range.first, st.bg_range.second, e);
    patch_item_guarded(node, *st.bg_buf,
                       [&] { patch_colored_points(ctx, *st.bg_buf, st.track.points, vec(st.track_ofs), bg); });
  }
  if (st.border_buf && !st.border.points.empty()) {
    const Color bd = Color::lerp(st.bd_range.first, st.bd_range.second, e);
    patch_item_guarded(node, *st.border_buf, [&] {
      patch_colored_points(ctx, *st.border_buf, st.border.points, Vec2{st.bd_rect.left, st.bd_rect.top}, bd);
    });
  }
}

template void ButtonRaw<ButtonOnClick>::record_shadow(UiContextData&, float);
template void ButtonRaw<ButtonOnClickFull>::record_shadow(UiContextData&, float);
template bool ButtonRaw<ButtonOnClick>::render_hover_shadow(UiContextData&);
template bool ButtonRaw<ButtonOnClickFull>::render_hover_shadow(UiContextData&);
template void ButtonRaw<ButtonOnClick>::render(UiContextData&);
template void ButtonRaw<ButtonOnClickFull>::render(UiContextData&);
template void ButtonRaw<ButtonOnClick>::on_animation_frame(uint64_t, UiWidgetAncestors&, UiContext&);
template void ButtonRaw<ButtonOnClickFull>::on_animation_frame(uint64_t, UiWidgetAncestors&, UiContext&);

}  // namespace kgui
