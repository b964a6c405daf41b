/*
 * Draws an icon in two stages: preparation turns the SVG into a mask and a texture for the current
 * size and scale, and rendering places that texture on a square of four corners. Measuring and
 * preparing take the size from the same function, so the square laid out and the texture agree.
 * Rendering reads its side from the state that preparation leaves, so preparation has to come
 * first.
 */
#include "kgui/ui/ui_widgets/ui_icon/icon.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "kgui/ui/ui_widget/rect_meet.h"

namespace kgui {
namespace {

const Color kPlaceholderRed{255, 0, 0, 255};

// To the nearest device pixel, halves away from zero.
float align(float v, float scale) { return std::round(v * scale) / scale; }

}  // namespace

// The text moves to the heap before the span is taken. A span over the parameter would dangle,
// since the parameter ends with this call.
IconSvg IconSvg::shared(std::string text) {
  auto owned = std::make_shared<const std::string>(std::move(text));
  return {owned, {reinterpret_cast<const uint8_t*>(owned->data()), owned->size()}};
}

std::string Icon::debug() const {
  return fmt::format(
      "Icon {{ ui_node: UiNode({:#x}), props: IconProps {{ no_px_align: {}, size: {}, icon: {} bytes, rotate: {} }}, "
      "st: IconState {{ last_size: {}, size: {} }} }}",
      node.id(), props.no_px_align, props.size, props.icon.bytes.size(),
      props.rotate ? fmt::format("Some({})", *props.rotate) : "None", st.last_size, st.size);
}

// The comparison is false for NaN, which therefore takes the theme's size as well.
float Icon::logical_size(const UiContextMeta& meta) const {
  return props.size > 0 ? props.size : meta.get<UiTheme>().text.font_size;
}

void Icon::prepare(UiContextData& ctx) { ensure_texture(logical_size(ctx.meta), ctx); }

void Icon::ensure_texture(float s, UiContextData& ctx) {
  // A missing texture does not force another attempt: an icon whose upload failed keeps the red
  // square until its size or the geometry changes.
  if (st.pixels && st.last_size == s && (ctx.meta.changes & kGeometryChanges) == 0) return;
  st.texture.reset();
  const uint32_t n = icon_px_size(s, ctx.meta.scale);
  // The mask depends on pixels alone: going from size 16 at scale 1 to size 8 at scale 2 keeps the
  // 16-pixel mask and just fetches the texture again.
  if (!st.pixels || st.size != n) {
    st.size = n;
    // A failed raster is kept like a good one: the placeholder is drawn and the SVG not parsed again.
    st.pixels = icon_raster(props.icon.bytes, n);
  }
  if (ctx.gpu) st.texture = icon_texture(*ctx.gpu, *st.pixels);
  st.last_size = s;
}

void Icon::size_rules(UiContextMeta&, SizeRuleSink& sink) {
  if (!(props.size > 0)) return;
  const SizeRule rules[] = {{SizeRuleTag::WidthExact, props.size, 0}, {SizeRuleTag::HeightExact, props.size, 0}};
  sink.rules(rules);
}

UiLayoutInfo Icon::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  const float s = logical_size(meta);
  // A negative size can come from the theme alone. The square then extends up and left with
  // positive sides: s = -4 at (10, 10) gives a 4 x 4 square at (6, 6).
  if (s < 0) return UiLayoutInfo{Offset{limits.pos.x + s, limits.pos.y + s}, -s, -s};
  return UiLayoutInfo{limits.pos, s, s};
}

RectPair Icon::layout(Rect rect, UiContextData&) {
  if (!props.rotate) return RectPair{rect, rect};
  const float cx = (rect.left + rect.right) * 0.5f;
  const float cy = (rect.top + rect.bottom) * 0.5f;
  // Half the diagonal reaches the corners at whatever angle: a 16 x 16 icon gets a half side of
  // about 11.3.
  const float half = std::hypot(rect.right - rect.left, rect.bottom - rect.top) * 0.5f;
  return RectPair{rect, Rect{cx - half, cy - half, cx + half, cy + half}};
}

void Icon::render(UiContextData& ctx) {
  const UiWidgetRect placed = node.cell().rect;
  if (!rects_meet(placed.visible, ctx.current_clip())) return;
  const UiTheme& theme = ctx.meta.get<UiTheme>();
  const Color color = props.color ? props.color->resolve(theme) : theme.text.color;

  const Rect& r = placed.reactive;
  float x0 = r.left, y0 = r.top;
  float x1 = x0 + st.last_size, y1 = y0 + st.last_size;
  if (!props.no_px_align && !ctx.meta.in_motion) {
    const float scale = ctx.meta.scale;
    x0 = align(x0, scale);
    y0 = align(y0, scale);
    // The far edges are measured from the aligned near ones, so the side in pixels matches the
    // texture. At scale 1.5 and side 16, x0 = 10.3 is 15.45 pixels and snaps to 15, x1 = 26 is
    // pixel 39, and the difference is the texture's 24.
    x1 = align(x0 + st.last_size, scale);
    y1 = align(y0 + st.last_size, scale);
  }
  // Strip order: (x0, y0), (x0, y1), (x1, y0), (x1, y1).
  Vec2 corners[4] = {{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}};
  if (props.rotate) {
    // Degrees to radians. With y growing downward a positive angle turns clockwise: at 90 degrees
    // the offset (8, 0) becomes (0, 8), below the centre.
    const float theta = *props.rotate * 0.017453292f;
    const float c = std::cos(theta), s = std::sin(theta);
    const float cx = (r.left + r.right) * 0.5f, cy = (r.top + r.bottom) * 0.5f;
    for (Vec2& p : corners) {
      const float dx = p.x - cx, dy = p.y - cy;
      p = Vec2{cx + dx * c - dy * s, cy + dx * s + dy * c};
    }
  }
  if (!st.texture) {
    ctx.push_strip_points(corners, Vec2{}, kPlaceholderRed);
    return;
  }
  const uint32_t packed = color.packed();
  // Same order as the corners, and not rotated, so the picture turns with the square.
  const Vec2 uv[4] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  std::vector<TexturedVertex> vertices;
  vertices.reserve(4);
  for (int i = 0; i < 4; ++i) vertices.push_back({packed, uv[i].x, uv[i].y, corners[i].x, corners[i].y, 0});
  ctx.push_alpha_bitmap((*st.texture)->binding, std::move(vertices));
}

}  // namespace kgui
