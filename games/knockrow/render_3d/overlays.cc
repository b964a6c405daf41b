/*
 * Turns curve lines and trigger markers into vertex lists of capped size; both functions build
 * their result from their arguments alone and keep nothing between calls.
 */
#include "games/knockrow/render_3d/overlays.h"

#include <algorithm>
#include <cmath>

namespace knockrow {

CurveLineMesh curve_line_mesh(std::span<const CurveLine> lines) {
  CurveLineMesh mesh;
  for (const CurveLine& line : lines) {
    const size_t n = line.points.size();
    if (n < 2) continue;
    const auto first = uint32_t(mesh.vertices.size());
    for (size_t k = 0; k < n; ++k) {
      const glm::vec2 dir = line.points[std::min(k + 1, n - 1)] - line.points[k == 0 ? 0 : k - 1];
      // The floor keeps coinciding points from dividing by zero: with dir (0, 0) both vertices
      // land on the point itself.
      const float length = std::max(std::sqrt(dir.x * dir.x + dir.y * dir.y), 1e-6f);
      const glm::vec2 side = glm::vec2(-dir.y, dir.x) / length * kRibbonHalfWidth;
      const glm::vec2 p = line.points[k];
      mesh.vertices.push_back({{p.x + side.x, 0.0f, p.y + side.y}, 1.0f, line.color, line.width});
      mesh.vertices.push_back({{p.x - side.x, 0.0f, p.y - side.y}, -1.0f, line.color, line.width});
    }
    mesh.ranges.emplace_back(first, uint32_t(mesh.vertices.size()));
  }
  const auto count = uint32_t(std::min<size_t>(mesh.vertices.size(), kCurveLineVertexCap));
  mesh.vertices.resize(count);
  // A line across the cap ends early and one starting at or past it goes: with count 8192, (8190,
  // 8196) becomes (8190, 8192) and (8196, 8200) is erased.
  std::erase_if(mesh.ranges, [&](auto& range) {
    range.second = std::min(range.second, count);
    return range.first >= range.second;
  });
  return mesh;
}

std::vector<TriggerVertex> trigger_vertices(std::span<const TriggerMarker> markers) {
  std::vector<TriggerVertex> vertices;
  // Cutting by marker, not by vertex, keeps every triangle whole.
  for (const TriggerMarker& m : markers.first(std::min<size_t>(markers.size(), kTriggerVertexCap / 3))) {
    for (const glm::vec3& corner : m.corners) vertices.push_back({corner, m.color});
  }
  return vertices;
}

}  // namespace knockrow
