/*
 * Makes rounded rectangles in two ways: fills as a triangle strip of vertical slices, and borders
 * by stroking a curved path. The fill samples one eighth of a corner's circle, and
 * append_rounded_slices mirrors those samples into all four corners. The stroke insets the
 * rectangle by half the line width, so that the line drawn along this middle path stays inside it.
 */
#include "kgui/ui/ui_geometry/rounded_rect.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kgui/ui/ui_context/ui_context_meta.h"

namespace kgui {
namespace {

// The control-point distance of a cubic quarter circle of radius 1.
constexpr float kQuarterArc = 0.55191505f;

// An eighth of the circle spans r / sqrt(2) along x, so this is the number of steps of g that
// cover it: r = 7 and g = 0.5 give ceil(9.9) = 10.
uint32_t slice_count(float r, float g) {
  const float n = std::ceil(r / g / 1.4142135f);
  if (!(n > 0)) return 0;
  // Casting a float this large to uint32_t would be undefined, so it is capped first.
  if (n >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(n);
}

}  // namespace

void rounded_rect_outline(Rect rect, const UiContextMeta& meta, std::vector<Vec2>& out, float radius) {
  rounded_rect_outline(rect, meta.scale, out, radius);
}

void rounded_rect_outline(Rect rect, float scale, std::vector<Vec2>& out, float radius) {
  const float g = 0.5f / scale;
  const float dx = rect.right - rect.left, dy = rect.bottom - rect.top;
  const float half = std::min(dx, dy) / 2;
  const float r = std::isnan(radius) ? half : std::min(radius, half);
  if (r == 0) {
    out.insert(out.end(),
               {{rect.left, rect.top}, {rect.left, rect.bottom}, {rect.right, rect.top}, {rect.right, rect.bottom}});
    return;
  }
  const uint32_t n = slice_count(r, g);
  // One eighth of the circle nearest its top, sampled every g along x: (a, b) with a^2 + b^2 = r^2.
  std::vector<float> a(n), b(n);
  float acc = 0;
  for (uint32_t j = 0; j < n; ++j) {
    if (j > 0) acc += g;
    a[j] = acc;
    b[j] = j == 0 ? r : std::sqrt(r * r - acc * acc);
  }
  const float cl = rect.left + r, cr = rect.right - r, ct = rect.top + r, cb = rect.bottom - r;
  append_rounded_slices(cl, cr, ct, cb, a, b, out);
}

void append_rounded_slices(float cl, float cr, float ct, float cb, const std::vector<float>& a,
                           const std::vector<float>& b, std::vector<Vec2>& out) {
  const auto n = static_cast<uint32_t>(a.size());
  out.reserve(out.size() + 8 * static_cast<size_t>(n));
  auto slice = [&](float x, float half) {
    out.push_back({x, ct - half});
    out.push_back({x, cb + half});
  };
  // x must rise through all four runs to keep the strip in order. The first starts at cl - r with
  // half height 0, using the eighth with a and b swapped; the second counts down to x = cl, where
  // the half height is r. The last two mirror this on the right.
  for (uint32_t j = 0; j < n; ++j) slice(cl - b[j], a[j]);
  for (uint32_t j = n; j-- > 0;) slice(cl - a[j], b[j]);
  for (uint32_t j = 0; j < n; ++j) slice(cr + a[j], b[j]);
  for (uint32_t j = n; j-- > 0;) slice(cr + b[j], a[j]);
}

void add_rounded_rect_path(FlatPath& path, Rect e, float r) {
  const float L = e.left, T = e.top, R = e.right, B = e.bottom;
  if (!(r > 0)) {
    path.move_to({L, T});
    path.line_to({R, T});
    path.line_to({R, B});
    path.line_to({L, B});
    path.close();
    return;
  }
  const float k = kQuarterArc * r;
  path.move_to({L, T + r});
  path.cubic_to({L, T + r - k}, {L + r - k, T}, {L + r, T});
  path.line_to({R - r, T});
  path.cubic_to({R - r + k, T}, {R, T + r - k}, {R, T + r});
  path.line_to({R, B - r});
  path.cubic_to({R, B - r + k}, {R - r + k, B}, {R - r, B});
  path.line_to({L + r, B});
  path.cubic_to({L + r - k, B}, {L, B - r + k}, {L, B - r});
  path.close();
}

void rounded_rect_stroke(Rect rect, std::vector<Vec2>& out, float radius, float line_width, float tolerance) {
  const float hw = line_width / 2;
  const Rect mid{rect.left + hw, rect.top + hw, rect.right - hw, rect.bottom - hw};
  const float dx = mid.right - mid.left, dy = mid.bottom - mid.top;
  // The middle line's corner radius.
  const float shorter = std::min(dx, dy);
  float r = std::isnan(radius - hw) ? shorter : std::min(std::abs(radius - hw), shorter);
  // Keeps the corners from overlapping: a 10 x 40 rectangle with radius 20 and line width 2 has an
  // 8 x 38 middle line, r starts as 8 and is cut to 4 here.
  if (dx < 2 * r) r = dx / 2;
  if (dy < 2 * r) r = dy / 2;
  FlatPath path(tolerance);
  add_rounded_rect_path(path, mid, r);
  const std::vector<Vec2> triangles = triangle_list(stroke_closed(path, line_width));
  out.clear();
  out.insert(out.end(), triangles.begin(), triangles.end());
}

}  // namespace kgui
