/*
 * Records a decorated box as draw operations: first the shadow, then the background over it.
 * render_box_style picks the shadow's method from the blur, the radii and the box size; the
 * nine-slice path looks up a blurred corner texture in the context's cache and has it made on a
 * miss. The strip's vertices can be computed again from the returned geometry, so a shadow can
 * change colour and keep its shape. The button helpers scale a shadow's alpha by an animation
 * value.
 */
#include "kgui/ui/ui_context/box_style.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_geometry/rect_inset.h"
#include "kgui/ui/ui_geometry/rounded_box.h"

namespace kgui {
namespace {

Rect grown(Rect r, float by) { return inset_collapsing(r, -by); }

}  // namespace

std::string debug_text(const BoxStyle& style) {
  const BorderRadius& r = style.radius;
  const BoxShadow& sh = style.shadow;
  return fmt::format(
      "BoxStyle {{ bg: {}, radius: BorderRadius {{ tl: {}, tr: {}, bl: {}, br: {} }}, shadow: BoxShadow {{ offset: "
      "Vec2 {{ x: {}, y: {} }}, color: {}, blur_radius: {}, kind: {} }}, border: BoxBorder {{ color: {}, width: {} }} "
      "}}",
      debug_text(style.bg), float_text(r.tl), float_text(r.tr), float_text(r.bl), float_text(r.br),
      float_text(sh.offset.x), float_text(sh.offset.y), debug_text(sh.color), float_text(sh.blur_radius),
      sh.kind == BoxShadowKind::ThemeColor ? "ThemeColor" : "Shadow", debug_text(style.border.color),
      float_text(style.border.width));
}

void UiContextData::render_box_style(const BoxStyle& style, Rect rect, std::span<const Vec2> points, size_t n) {
  n = std::min(n, points.size());
  if (n == 0) return;
  const std::span<const Vec2> outline = points.first(n);
  // The outline is relative to the box's top left corner, so background and shadow use the same
  // points at two origins.
  const Vec2 o{rect.left, rect.top};
  const BoxShadow& sh = style.shadow;
  const Color c = sh.kind == BoxShadowKind::ThemeColor ? meta.get<UiTheme>().shadow : sh.color;
  const float b = sh.blur_radius, s = meta.scale;
  const Vec2 at{o.x + sh.offset.x, o.y + sh.offset.y};

  auto hard_copy = [&] { push_strip_points(outline, at, c); };
  auto dynamic = [&](bool clipped) {
    Rect blur_rect = grown(rect_collapsing(rect.left + sh.offset.x, rect.top + sh.offset.y, rect.right + sh.offset.x,
                                           rect.bottom + sh.offset.y),
                           b);
    if (clipped) blur_rect = intersect_clip(blur_rect, grown(current_clip(), b));
    const std::span<const Vec2> shapes[1] = {outline};
    push_shadow(shapes, at, c, true, blur_rect, b);
  };
  auto nine_slice = [&](float r) {
    const Rect R = rect_collapsing(rect.left + sh.offset.x - b, rect.top + sh.offset.y - b,
                                   rect.right + sh.offset.x + b, rect.bottom + sh.offset.y + b);
    push_nine_slice_shadow(*this, R, r, b, b + r, c);
  };

  // A shadow with neither offset nor blur would lie exactly under the box, so nothing is recorded
  // for it.
  const bool has_shadow = !(sh.offset.x == 0 && sh.offset.y == 0) || !(b == 0);
  if (has_shadow) {
    const BorderRadius& rr = style.radius;
    const bool equal = rr.tl == rr.tr && rr.tl == rr.bl && rr.tl == rr.br;
    if (!equal) {
      b == 0 ? hard_copy() : dynamic(true);
    } else {
      const float r = rr.tl;
      // Two corners of blur, radius and one device pixel have to fit along a side. With blur 6,
      // radius 4 and scale 1, p is 22: a box 22 wide and 23 high takes the nine slices, while one
      // 22 high is blurred directly, as the height has to exceed p.
      const float p = (b + r + 1 / s) * 2;
      if (b == 0) {
        hard_copy();
      } else if (rect.right - rect.left < p || rect.bottom - rect.top <= p) {
        dynamic(false);
      } else {
        nine_slice(r);
      }
    }
  }
  push_strip_points(outline, o, style.bg.resolve(meta));
}

CtxShadowV4BufIdInner push_nine_slice_shadow(UiContextData& ctx, Rect area, float radius, float blur, float extent,
                                             Color color) {
  const float s = ctx.meta.scale;
  // Rounds to sixteenths of a device pixel, so that nearly equal sizes share one cache entry: at
  // scale 1, 4.03 and 4.0 both give 4.0.
  auto q = [s](float v) { return std::round(v * s * 16) / 16 / s; };
  const float sigma = blur * 0.57735f + 0.5f;
  const ShadowKeyV4 key{q(radius), q(blur), s, q(sigma)};
  std::shared_ptr<const TextureBinding> corner = ctx.shadow_cache.get(key);
  if (!corner) corner = ctx.shadow_v4(key);
  CtxShadowV4BufIdInner out;
  out.blur_rect = area;
  const float e = extent;
  // The used part of the corner texture, rounded up to whole device pixels: radius 4 and blur 6 at
  // scale 1 give 4 + 12 + 1 = 17, and an extent of 10 then makes the ratio 10/17.
  out.tex_used_size = std::ceil((q(radius) + 2 * q(blur) + 1 / s) * s) / s;
  out.tex_ratio = e / out.tex_used_size;
  // blur_rect and tex_ratio have to be set by now, because the strip is computed from them.
  out.strip = ctx.push_alpha_bitmap(std::move(corner), nine_slice_shadow_vertexs(out, e, color.packed()));
  out.center_rect = rect_collapsing(area.left + e, area.top + e, area.right - e, area.bottom - e);
  const Rect& m = out.center_rect;
  if (m.right > m.left && m.bottom > m.top) out.center = ctx.push_rect(m, color);
  return out;
}

std::vector<TexturedVertex> nine_slice_shadow_vertexs(const CtxShadowV4BufIdInner& shadow, float extent,
                                                      uint32_t colour) {
  const BoxSegments strips = rounded_box_geometry(shadow.blur_rect, extent, shadow.tex_ratio);
  return ShadowCacheV4::nine_slice_vertexs(strips.view(), colour);
}

ShadowDrawItem button_shadow_params(std::span<const Vec2> points, Vec2 offset, Color color, float value) {
  if (points.empty()) return {};
  return {points, offset, faded_shadow(color, value).packed()};
}

Color faded_shadow(Color color, float value) {
  // A NaN value counts as 0, which also keeps it out of the integer cast below. 0.5 gives 127.5,
  // truncated to 127, so the factor is 127/255.
  const float v = std::isnan(value) ? 0 : std::trunc(std::clamp(value * 255, 0.0f, 255.0f)) / 255;
  color.a = static_cast<uint8_t>(std::min(255.0f, color.a * v));
  return color;
}

}  // namespace kgui
