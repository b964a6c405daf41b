/*
 * Builds a sphere as a grid of rings and columns: one function appends the vertices ring by ring,
 * the other two triangles per grid cell. They fit together because both number a vertex as ring
 * times columns plus column.
 */
#include "games/play_base/shape_utils/sphere_mesh.h"

#include "games/play_base/shape_utils/sin_cos_table.h"

namespace play_base {

namespace {
// Tied to both counts: 30 ring steps must span 180 degrees and 60 column steps 360.
constexpr uint32_t kStepDegrees = 6;
}

void sphere_vertices(std::vector<MeshVertex>& vertices) {
  vertices.reserve(vertices.size() + kSphereVertexCount);
  for (uint32_t r = 0; r < kSphereRings; ++r) {
    const SinCos polar = whole_degree_sin_cos(r * kStepDegrees);
    for (uint32_t k = 0; k < kSphereColumns; ++k) {
      const SinCos azimuth = whole_degree_sin_cos(k * kStepDegrees);
      const glm::vec3 p(polar.sin * azimuth.cos, polar.cos, -(polar.sin * azimuth.sin));
      vertices.push_back({p, p});
    }
  }
}

void sphere_indices(std::vector<uint32_t>& indices) {
  indices.reserve(indices.size() + kSphereIndexCount);
  for (uint32_t r = 0; r + 1 < kSphereRings; ++r) {
    for (uint32_t k = 0; k + 1 < kSphereColumns; ++k) {
      // Ring 1, column 2 gives a = 63, b = 64, c = 124, d = 125.
      const uint32_t a = r * kSphereColumns + k;
      const uint32_t b = a + 1;               // next column
      const uint32_t c = a + kSphereColumns;  // next ring
      const uint32_t d = c + 1;
      indices.insert(indices.end(), {a, c, b, b, c, d});
    }
  }
}

}  // namespace play_base
