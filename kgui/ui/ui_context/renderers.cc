// The vertex-recording operations of UiContextData and the in-place vertex updates.

#include <algorithm>

#include "kgui/ui/ui_context/render_operations.h"
#include "kgui/ui/ui_context/render_patches.h"
#include "kgui/ui/ui_context/ui_context_data.h"

namespace kgui {
namespace {

// Room for `n` more vertices before a batch is appended. Growth stays geometric: reserving exactly the size
// needed would reallocate on every push of a growing frame.
void reserve_more(std::vector<ColorVertex>& v, size_t n) {
  // With 90 vertices, capacity 100 and n = 20, only 10 slots are free, so the capacity becomes
  // max(110, 200) = 200.
  if (v.capacity() - v.size() < n) v.reserve(std::max(v.size() + n, 2 * v.capacity()));
}

}  // namespace

// Returns the half-open index range of the new vertices and leaves the row's range open. Strip
// callers close it through append_strip; list callers do not.
std::pair<uint64_t, uint64_t> UiContextData::append_points(PendingKind kind, std::span<const Vec2> points, Vec2 offset,
                                                           Color color) {
  current().start_range(kind, render_buffers);
  auto& out = render_buffers.colored;
  // An index rather than a pointer, because the reserve below may move the array.
  const uint64_t start = out.size();
  reserve_more(out, points.size());
  const uint32_t packed = color.packed();
  for (Vec2 p : points) out.push_back(ColorVertex{packed, p.x + offset.x, p.y + offset.y});
  return {start, out.size()};
}

void UiContextData::push_colored_vertexs(const ThemeColor& border_color, float border_width,
                                         std::span<const Vec2> points, size_t count, Vec2 origin) {
  count = std::min(count, points.size());
  // The width only decides whether anything is recorded; it does not change the points. The
  // negated test also rejects NaN.
  if (count == 0 || !(border_width > 0)) return;
  append_points(PendingKind::ColoredList, points.first(count), origin, border_color.resolve(meta));
}

CtxVertexsBufId UiContextData::push_list_points(std::span<const Vec2> points, Vec2 offset, Color color) {
  // No points give an empty range at the end of the buffer and open nothing in the row. A later
  // patch through that handle writes nothing.
  if (points.empty()) return colored_handle(render_buffers.colored.size(), render_buffers.colored.size());
  auto [start, end] = append_points(PendingKind::ColoredList, points, offset, color);
  return colored_handle(start, end);
}

void UiContextData::push_vertexs(std::vector<ColorVertex> vertices) {
  if (vertices.empty()) return;
  RenderRow& r = current();
  r.start_range(PendingKind::ColoredStrip, render_buffers);
  render_buffers.colored.insert(render_buffers.colored.end(), vertices.begin(), vertices.end());
  // Closed at once, so that the next vertices pushed do not continue this strip.
  r.close_range(render_buffers);
}

std::pair<uint64_t, uint64_t> UiContextData::append_strip(std::span<const Vec2> points, Vec2 offset, Color color) {
  if (points.empty()) return {render_buffers.colored.size(), render_buffers.colored.size()};
  auto range = append_points(PendingKind::ColoredStrip, points, offset, color);
  // In a triangle strip each vertex after the second forms a triangle with the two before it. Two
  // shapes sharing one range would therefore be joined by stray triangles, so every strip ends its
  // own range.
  current().close_range(render_buffers);
  return range;
}

CtxVertexsBufId UiContextData::push_strip_points(std::span<const Vec2> points, Vec2 offset, Color color) {
  auto [start, end] = append_strip(points, offset, color);
  return colored_handle(start, end);
}

void UiContextData::push_quad(std::span<const Vec2> points, Color color) {
  // Points past the fourth are dropped. The range is not returned, so the caller gets no handle to
  // patch this quad with.
  append_strip(points.first(std::min<size_t>(points.size(), 4)), Vec2{}, color);
}

CtxVertexsBufId UiContextData::push_strip_quad(const Color& color, std::span<const Vec2> points) {
  return push_strip_points(points.first(std::min<size_t>(points.size(), 4)), Vec2{}, color);
}

std::optional<CtxVertexsBufId> UiContextData::push_rect(Rect rect, Color color) {
  // A rectangle without width or height records nothing, and the caller gets no handle.
  if (rect.left == rect.right || rect.top == rect.bottom) return std::nullopt;
  // Strip order: corners 0, 1, 2 form one triangle and 1, 2, 3 the other, which together cover the
  // rectangle.
  const Vec2 corners[4] = {
      {rect.left, rect.top}, {rect.left, rect.bottom}, {rect.right, rect.top}, {rect.right, rect.bottom}};
  return push_strip_points(corners, Vec2{}, color);
}

CtxBitmapsBufId UiContextData::push_alpha_bitmap(std::shared_ptr<const TextureBinding> texture,
                                                 std::vector<TexturedVertex> vertices) {
  auto& out = render_buffers.textured;
  // Returning before the texture is stored keeps an empty bitmap from adding a texture entry.
  if (vertices.empty()) return CtxBitmapsBufId{{render_id, out.size(), out.size()}};
  RenderRow& r = current();
  r.start_range(PendingKind::AlphaBitmap, render_buffers);
  render_buffers.textures.push_back(std::move(texture));
  const uint64_t start = out.size();
  out.insert(out.end(), vertices.begin(), vertices.end());
  r.close_range(render_buffers);
  return CtxBitmapsBufId{{render_id, start, out.size()}};
}

void UiContextData::push_bitmap(std::shared_ptr<const TextureBinding> texture, std::span<const Vec2> tex_coords,
                                std::span<const Vec2> positions, Color color) {
  // At most one quad, limited by the shorter list. With nothing to draw, neither a range nor a
  // texture is added.
  const size_t n = std::min({tex_coords.size(), positions.size(), size_t{4}});
  if (n == 0) return;
  RenderRow& r = current();
  r.start_range(PendingKind::Bitmap, render_buffers);
  render_buffers.textures.push_back(std::move(texture));
  const uint32_t packed = color.packed();
  for (size_t i = 0; i < n; ++i) {
    render_buffers.textured.push_back(
        TexturedVertex{packed, tex_coords[i].x, tex_coords[i].y, positions[i].x, positions[i].y, 0});
  }
  r.close_range(render_buffers);
}

CtxVertexsBufId UiContextData::push_shadow(std::span<const std::span<const Vec2>> shapes, Vec2 offset, Color color,
                                           bool strip, Rect blur_rect, float blur) {
  // Taken before either path appends, so the returned handle spans the vertices of all shapes
  // together.
  const uint64_t first = render_buffers.colored.size();
  const BlurParams params = shadow_blur_params(blur, meta.scale, physical_width, physical_height);
  // A blur that is zero, negative, NaN or comes out with no taps is drawn as plain coloured
  // shapes.
  if (!(blur > 0) || params.taps == 0) {
    // Unblurred: a hard copy at the offset; with no offset it would lie exactly under its shape.
    if (offset.x == 0 && offset.y == 0) return colored_handle(first, first);
    for (std::span<const Vec2> shape : shapes) {
      if (strip) {
        push_strip_points(shape, offset, color);
      } else {
        push_list_points(shape, offset, color);
      }
    }
    return colored_handle(first, render_buffers.colored.size());
  }
  RenderRow& r = current();
  r.start_range(PendingKind::ShadowShapes, render_buffers);
  const uint64_t ranges_start = render_buffers.shape_ranges.size();
  const uint32_t packed = color.packed();
  // Each shape with points gets its own entry in shape_ranges. Shapes of 4, 0 and 6 points
  // starting at vertex 100 give [100, 104) and [104, 110).
  for (std::span<const Vec2> shape : shapes) {
    auto& out = render_buffers.colored;
    const auto start = static_cast<uint32_t>(out.size());
    reserve_more(out, shape.size());
    for (Vec2 p : shape) out.push_back(ColorVertex{packed, p.x + offset.x, p.y + offset.y});
    if (out.size() > start) render_buffers.shape_ranges.push_back(ShapeRange{start, static_cast<uint32_t>(out.size())});
  }
  // If every shape was empty, neither a blur quad nor an op is recorded.
  if (render_buffers.shape_ranges.size() > ranges_start) {
    auto [blur_start, blur_end] = render_buffers.push_blur_quad(params, blur_rect);
    // The op's range counts entries of shape_ranges, not vertices; the entries in turn lead to the
    // vertices.
    RenderOp op = RenderOp::range(RenderOpKind::Shadow, ranges_start, render_buffers.shape_ranges.size());
    op.strip = strip ? 1 : 0;
    op.blur_start = static_cast<uint32_t>(blur_start);
    op.blur_end = static_cast<uint32_t>(blur_end);
    r.ops.push_back(std::move(op));
  }
  // The op was pushed by hand above, so the pending range is reset here instead of going through
  // close_range.
  r.pending_kind = PendingKind::None;
  r.pending_start = 0;
  return colored_handle(first, render_buffers.colored.size());
}

void UiContextData::refresh_vertices(const UiNode& node, const CtxVertexsBufId& handle, std::span<const Vec2> points,
                                     Vec2 offset, Color color) {
  // With a handle of an older frame the points are not written and a full render is scheduled
  // instead. Otherwise fewer points than were recorded leave the remaining vertices unchanged, and
  // extra points are ignored.
  patch_item_guarded(node, handle, [&] { patch_colored_points(*this, handle, points, offset, color); });
}

}  // namespace kgui
