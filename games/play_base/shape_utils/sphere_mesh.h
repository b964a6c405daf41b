#pragma once

// The unit sphere the renderer draws balls with: 31 rings of 61 vertices from the top pole (+Y) down,
// every 6 degrees of polar angle and azimuth, with all sines and cosines from the whole-degree table.

#include <cstdint>
#include <vector>

#include "games/play_base/shape_utils/mesh_vertex.h"

namespace play_base {

inline constexpr uint32_t kSphereRings = 31;
inline constexpr uint32_t kSphereColumns = 61;                                 // column 60 repeats column 0: a seam
inline constexpr uint32_t kSphereVertexCount = kSphereRings * kSphereColumns;  // 1,891
inline constexpr uint32_t kSphereIndexCount = (kSphereRings - 1) * (kSphereColumns - 1) * 6;  // 10,800

// Appends the sphere's vertices; vertex 61 r + k is ring r, column k, with the normal equal to the
// position. Azimuth grows from +X towards -Z.
void sphere_vertices(std::vector<MeshVertex>& vertices);

// Appends the sphere's triangles as indices counted from the sphere's first vertex (the caller binds
// that vertex as base vertex), counter-clockwise seen from outside.
void sphere_indices(std::vector<uint32_t>& indices);

}  // namespace play_base
