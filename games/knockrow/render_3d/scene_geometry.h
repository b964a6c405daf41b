#pragma once

// The fixed lighting of every scene and the geometry the renderer prepares on the CPU: the meshes of
// its static vertex buffer and the light matrices of the two shadow cascades.

#include <array>

#include <glm/vec3.hpp>

#include "games/knockrow/render_3d/render_types.h"
#include "games/knockrow/types/scene_layout.h"
#include "games/play_base/render_utils/camera.h"
#include "games/play_base/shape_utils/mesh_vertex.h"

namespace knockrow {

// Towards the sun: the normalised direction (0.05, 1.0, 0.04).
inline constexpr glm::vec3 kSunDirection{0.0498978f, 0.9979563f, 0.0399183f};

// The environment uniform of a camera: its matrices and the fixed lights.
ExtendedUniform extended_uniform(const play_base::CameraMatrices& camera);

// The light matrix and filter parameters of one cascade: an orthographic sun view of the ground box
// of half size `extent` around the point where the ray from the camera against the sun meets the
// ground, 2.5 high, snapped to the map's texels. The fine cascade's half extents are also snapped to
// quarter octaves, so that its resolution only changes in steps. `radius` is the filter radius in texels.
ShadowUniform shadow_view_proj(const play_base::CameraMatrices& camera, bool fine, float extent, float radius);

// The two cascades for a camera: fine (extent clamp(3 x height, 0.05, 2.5), radius 2.5 texels) and coarse
// (extent 5, radius 0.5 texels).
struct Cascades {
  ShadowUniform fine;
  ShadowUniform coarse;
};
Cascades shadow_cascades(const play_base::CameraMatrices& camera);

// The point the view is drawn from for a camera pose: its position, but never lower above the ground than
// the near plane's distance. A pose may stand on the ground (height 0), where the ground would be seen
// edge-on: the view's lower half would show no ground at all.
glm::vec3 eye_position(const CameraSettings& camera);

inline constexpr uint32_t kGroundVertices = 30;
// How far the ground reaches from the origin along x and z (metres).
inline constexpr float kGroundReach = 10000.0f;
// The ground around (x, z): a 20 x 20 quad centred there and four quads reaching out to +-10,000.
std::array<play_base::MeshVertex, kGroundVertices> ground_mesh(float x, float z);

// A tile of full size `tile_size` centred at the origin, drawn indexed: 6 faces of 2 triangles with face
// normals (4 vertices a face), and for the depth-only passes the same triangles over the 8 box corners. The
// software driver shades each distinct index of an instance once, so indices shade 24 (or 8) vertices a
// tile where a plain list shades 36.
struct TileBoxMesh {
  static constexpr uint32_t kIndices = 36;
  std::array<play_base::MeshVertex, 24> faces;
  std::array<uint32_t, kIndices> face_indices;    // into `faces`
  std::array<play_base::MeshVertex, 8> corners;   // normals unused
  std::array<uint32_t, kIndices> corner_indices;  // into `corners`
};
TileBoxMesh tile_box_mesh(glm::vec3 tile_size);

// A quad on y = 0 from -half to half on x and z, normal +Y, as two triangles.
std::array<play_base::MeshVertex, 6> ground_quad_mesh(float half);

}  // namespace knockrow
