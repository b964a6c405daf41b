/*
 * Builds a slider's fills and border rings as triangle lists and turns placed shapes into coloured
 * vertices. The builders first call centre, which shifts the rectangle to the middle of the row
 * and records origin and y_shift in the shape. shape_chain_vertices later reads both to move the
 * points without building them again.
 */
#include "kgui/ui/ui_geometry/slider_shapes.h"

#include <algorithm>
#include <cmath>

#include "kgui/ui/ui_geometry/common.h"
#include "kgui/ui/ui_geometry/rounded_rect.h"

namespace kgui {
namespace {

// Centres a (x, y, width, height) rectangle in the row: the ordered rectangle, its origin and shift set.
Rect centre(const SliderRow& row, SliderShape& shape, float x, float y, float width, float height) {
  shape.y_shift = row.y_shift(height);
  const float y0 = y + shape.y_shift, y1 = y0 + height, x1 = x + width;
  // A negative width or height swaps the sides, so they are sorted: x = 10 with width -4 gives
  // left 6 and right 10.
  const Rect q{std::min(x, x1), std::min(y0, y1), std::max(x, x1), std::max(y0, y1)};
  shape.origin = {q.left, q.top};
  return q;
}

// min(v, a, b), a NaN v giving min(a, b).
float clamp_nan(float v, float a, float b) {
  const float m = std::min(a, b);
  return std::isnan(v) ? m : std::min(v, m);
}

}  // namespace

float SliderRow::y_shift(float height) const {
  float h = 0;
  bool any = false;
  for (float v : {track_height, progress_height, thumb_height}) {
    if (std::isnan(v)) continue;
    // The first height that is not NaN replaces the starting 0 without being compared with it; if
    // all are NaN, h stays 0.
    h = any ? std::max(h, v) : v;
    any = true;
  }
  return (h - height) / 2;
}

SliderShape rounded_rect_fill_stroke(const SliderRow& row, float x, float y, float width, float height, float radius,
                                     float scale) {
  SliderShape shape;
  const Rect q = centre(row, shape, x, y, width, height);
  FlatPath path(0.5f / scale);
  if (width <= 2 * radius) {
    // A circle of eight 45-degree quadratic arcs.
    const float cx = (q.left + q.right) / 2, cy = (q.top + q.bottom) / 2;
    const float rho = std::isnan(width) ? std::abs(height) / 2 : std::abs(std::min(width, height)) / 2;
    // For rho = 10, d is 7.07, the x and y of the 45-degree points, and t is 4.14, which puts each
    // control point where the tangents at its arc's two ends cross.
    const float d = 0.70710677f * rho, t = 0.41421357f * rho;
    path.move_to({cx + rho, cy});
    path.quad_to({cx + rho, cy + t}, {cx + d, cy + d});
    path.quad_to({cx + t, cy + rho}, {cx, cy + rho});
    path.quad_to({cx - t, cy + rho}, {cx - d, cy + d});
    path.quad_to({cx - rho, cy + t}, {cx - rho, cy});
    path.quad_to({cx - rho, cy - t}, {cx - d, cy - d});
    path.quad_to({cx - t, cy - rho}, {cx, cy - rho});
    path.quad_to({cx + t, cy - rho}, {cx + d, cy - d});
    path.quad_to({cx + rho, cy - t}, {cx + rho, cy});
    path.close();
  } else {
    const float r = clamp_nan(std::abs(radius), (q.right - q.left) / 2, (q.bottom - q.top) / 2);
    add_rounded_rect_path(path, q, r);
  }
  shape.points = triangle_list(fill_convex(path));
  return shape;
}

void track_border_shape(const SliderRow& row, SliderShape& shape, float x, float y, float width, float height,
                        float border_width, float scale) {
  const Rect q = centre(row, shape, x, y, width, height);
  shape.points.clear();
  // Written as a negation so that NaN sizes return here too. The origin and shift are already set
  // by then, and the old points are gone.
  if (!(width > 0) || !(height > 0)) return;
  const float e = clamp_nan(border_width, width / 2, height / 2);
  if (!(e > 0)) return;
  // A radius of half the height makes the ends half circles: for height 6 and e = 2 the middle
  // line is 4 high with corners of radius 2.
  rounded_rect_stroke(q, shape.points, height / 2, e, 0.5f / scale);
}

void thumb_border_shape(const SliderRow& row, SliderShape& shape, float x, float y, float width, float height,
                        float radius, float border_width, float scale) {
  const Rect q = centre(row, shape, x, y, width, height);
  shape.points.clear();
  if (!(width > 0) || !(height > 0)) return;
  const float f = clamp_nan(border_width, width / 2, height / 2);
  if (!(f > 0)) return;
  Rect stroke = q;
  float r = radius;
  // The same test as in rounded_rect_fill_stroke, so the ring follows the fill. A 20 x 12 thumb of
  // radius 10 gets a 12 x 12 square about the same centre, with r = 6.
  if (width <= 2 * radius) {
    const float s = std::isnan(width) ? height : std::min(width, height);
    const float cx = (q.left + q.right) / 2, cy = (q.top + q.bottom) / 2;
    stroke = {cx - s / 2, cy - s / 2, cx + s / 2, cy + s / 2};
    r = s / 2;
  }
  rounded_rect_stroke(stroke, shape.points, r, f, 0.5f / scale);
}

std::vector<ColorVertex> shape_chain_vertices(std::span<const ShapePiece> pieces) {
  std::vector<ColorVertex> out;
  for (const ShapePiece& piece : pieces) {
    const uint32_t packed = piece.color.packed();
    if (piece.shape != nullptr) {
      const SliderShape& s = *piece.shape;
      for (Vec2 p : s.points) {
        // origin.y already contains y_shift, so subtracting it takes the centring out and y_shift
        // is added back: at.y is the position before centring.
        out.push_back({packed, p.x - s.origin.x + piece.at.x, p.y - s.origin.y + piece.at.y + s.y_shift + 1});
      }
    } else {
      for (Vec2 p : piece.points) out.push_back({packed, p.x + piece.at.x, p.y + piece.at.y + 1});
    }
  }
  return out;
}

}  // namespace kgui
