/*
 * Builds a half disc as a polygon whose chord count follows from scale and radius, then fills it
 * as a convex path.
 */
#include "kgui/ui/ui_geometry/rounded_polygon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kgui/ui/ui_geometry/common.h"

namespace kgui {

uint32_t half_disc_segments(float scale, float radius) {
  const float tol = 0.5f / scale;
  const float x = std::clamp(tol / std::max(radius, 0.0001f), 0.0f, 1.0f);
  // Half the angle of an arc whose chord lies `tol` inside the circle; 3 degrees at least.
  const float a = std::acos(1 - x);
  // For scale 2 and radius 100, x is 0.0025 and a about 0.0707, so n = ceil(22.2) = 23.
  const float n = std::ceil(std::numbers::pi_v<float> / std::max(2 * a, 0.05235988f));
  // A NaN n fails the comparison and becomes 0, which the next line raises to 12.
  const uint32_t count = n > 0 ? static_cast<uint32_t>(std::min(n, 128.0f)) : 0;
  return std::max<uint32_t>(count, 12);
}

std::vector<Vec2> rounded_polygon_outline(bool left, float scale, float radius) {
  const uint32_t n = half_disc_segments(scale, radius);
  const float pi = std::numbers::pi_v<float>;
  FlatPath path(0.5f / scale);
  path.move_to({0, -radius});
  for (uint32_t u = 1; u <= n; ++u) {
    float theta = static_cast<float>(u) / static_cast<float>(n) * pi;
    if (left) theta = -theta;
    theta -= pi / 2;
    path.line_to({radius * std::cos(theta), radius * std::sin(theta)});
  }
  path.close();
  return triangle_list(fill_convex(path));
}

}  // namespace kgui
