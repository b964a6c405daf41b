#include "games/knockrow/render_3d/scene_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

namespace knockrow {
namespace {

using play_base::camera_matrices;

glm::vec3 light_ndc(const ShadowUniform& s, glm::vec3 p) {
  const glm::vec4 c = s.light_view_proj * glm::vec4(p, 1.0f);
  return glm::vec3(c) / c.w;
}
glm::vec3 row(const glm::mat4& m, int r) { return {m[0][r], m[1][r], m[2][r]}; }

TEST(ShadowViewProj, CascadeBoxAroundTheGroundFocus) {
  struct Case {
    glm::vec3 camera;
    bool fine;
    float extent;
    glm::vec2 focus;  // where the ray from the camera against the sun meets the ground
  };
  const Case cases[] = {
      {{0.0f, 0.5f, 0.0f}, true, 1.5f, {-0.025f, -0.02f}},
      {{0.0f, 0.5f, 0.0f}, false, 5.0f, {-0.025f, -0.02f}},
      {{3.0f, 2.0f, -1.0f}, true, 2.5f, {2.9f, -1.08f}},
      {{1.0f, -0.3f, 2.0f}, true, 0.05f, {1.0f, 2.0f}},  // below the ground: the camera's own spot
  };
  for (const Case& c : cases) {
    const ShadowUniform s = shadow_view_proj(camera_matrices(c.camera, 0.3f, 0.5f, 1.5f), c.fine, c.extent, 2.5f);
    // The box lies inside the map, centred there (up to texel snapping).
    for (int corner = 0; corner < 8; ++corner) {
      const glm::vec3 p(c.focus.x + ((corner & 1) ? c.extent : -c.extent), (corner & 2) ? 2.5f : 0.0f,
                        c.focus.y + ((corner & 4) ? c.extent : -c.extent));
      const glm::vec3 ndc = light_ndc(s, p);
      EXPECT_LE(std::abs(ndc.x), 1.0f) << c.extent << " corner " << corner;
      EXPECT_LE(std::abs(ndc.y), 1.0f) << c.extent << " corner " << corner;
      // Depth covers the ground and what stands on it, also where the box is tiny (a camera at the ground).
      if (!(corner & 2)) {
        EXPECT_GT(ndc.z, 0.5f) << c.extent;
        EXPECT_LT(ndc.z, 1.0f) << c.extent;
      }
    }
    const float top = light_ndc(s, {c.focus.x, 2.0f, c.focus.y}).z;
    EXPECT_GT(top, 0.0f);
    EXPECT_LT(top, 0.5f);
    const glm::vec3 centre = light_ndc(s, {c.focus.x, 1.25f, c.focus.y});
    EXPECT_NEAR(centre.x, 0.0f, 1.5f / 2048);
    EXPECT_NEAR(centre.y, 0.0f, 1.5f / 2048);
    EXPECT_NEAR(centre.z, 0.5f, 0.01f);
  }
}

TEST(ShadowViewProj, ParametersFollowTheMatrix) {
  for (bool fine : {true, false}) {
    const ShadowUniform s = shadow_view_proj(camera_matrices({0.4f, 0.7f, -0.2f}, 0.0f, 0.6f, 1.0f), fine, 2.1f, 0.5f);
    const glm::mat4& m = s.light_view_proj;
    // Rows 0 and 1 are the sun view's axes over the half extents, row 2 the depth axis over the depth range.
    const float hx = 1.0f / glm::length(row(m, 0));
    const float hy = 1.0f / glm::length(row(m, 1));
    const float depth_range = 1.0f / glm::length(row(m, 2));
    const float q = std::max(hx, hy) / 1024.0f;
    EXPECT_NEAR(s.params.x, q, q * 1e-4f);
    EXPECT_FLOAT_EQ(s.params.y, 1.0f / 2048.0f);
    EXPECT_NEAR(s.params.z, q / depth_range, s.params.z * 1e-4f);
    EXPECT_FLOAT_EQ(s.params.w, 0.5f);
    EXPECT_EQ(s.pad0, glm::vec4(0.0f));
    // Depth grows away from the sun.
    EXPECT_NEAR(glm::dot(glm::normalize(row(m, 2)), -kSunDirection), 1.0f, 1e-5f);
    if (fine) {
      // Half extents come in quarter octaves.
      for (float h : {hx, hy}) EXPECT_NEAR(4.0f * std::log2(h), std::round(4.0f * std::log2(h)), 1e-3f) << h;
    }
  }
}

TEST(ShadowCascades, FineExtentFollowsTheCameraHeight) {
  // The fine box reaches clamp(3 x height, 0.05, 2.5) from the focus (below a camera at x = z = 0, moved
  // against the sun): a ground point just within that is in the map, one well beyond (the margin and the
  // box's 2.5 m height allowed for) is not.
  auto in_map = [](const ShadowUniform& s, glm::vec3 p) {
    const glm::vec3 ndc = light_ndc(s, p);
    return std::abs(ndc.x) <= 1.0f && std::abs(ndc.y) <= 1.0f;
  };
  for (float height : {0.01f, 0.3f, 2.0f}) {
    const Cascades c = shadow_cascades(camera_matrices({0.0f, height, 0.0f}, 0.0f, 0.7f, 1.0f));
    const float extent = std::clamp(3.0f * height, 0.05f, 2.5f);
    const glm::vec3 focus(-height * 0.05f, 0.0f, -height * 0.04f);
    for (glm::vec3 dir : {glm::vec3(1, 0, 0), glm::vec3(0, 0, -1)}) {
      EXPECT_TRUE(in_map(c.fine, focus + 0.99f * extent * dir)) << height;
      EXPECT_FALSE(in_map(c.fine, focus + (2.2f * extent + 0.3f) * dir)) << height;
      EXPECT_TRUE(in_map(c.coarse, focus + 4.9f * dir)) << height;
    }
    EXPECT_FLOAT_EQ(c.fine.params.w, 2.5f);
    EXPECT_FLOAT_EQ(c.coarse.params.w, 0.5f);
  }
}

TEST(GroundMesh, CoversTheGroundAroundTheCamera) {
  const auto mesh = ground_mesh(3.0f, -2.0f);
  double area = 0;
  for (size_t t = 0; t < mesh.size(); t += 3) {
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(mesh[t + k].position.y, 0.0f);
      EXPECT_EQ(mesh[t + k].normal, glm::vec3(0, 1, 0));
    }
    const glm::vec3 a = mesh[t].position, b = mesh[t + 1].position, c = mesh[t + 2].position;
    area += 0.5 * std::abs(double(glm::cross(b - a, c - a).y));
  }
  EXPECT_NEAR(area, 20000.0 * 20000.0, 1.0);
  // The first quad is the 20 x 20 one centred under the camera, as triangles (1, 2, 3) and (1, 3, 4).
  const glm::vec3 corners[4] = {{-7, 0, 8}, {13, 0, 8}, {13, 0, -12}, {-7, 0, -12}};
  const int order[6] = {0, 1, 2, 0, 2, 3};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(mesh[k].position, corners[order[k]]) << k;
}

TEST(TileBoxMesh, SixOutwardFacesOfTheTileSize) {
  const glm::vec3 size(0.025f, 0.05f, 0.0125f);
  const TileBoxMesh box = tile_box_mesh(size);
  int faces_per_axis[3] = {0, 0, 0};
  for (size_t t = 0; t < box.face_indices.size(); t += 6) {
    const glm::vec3 n = box.faces.at(box.face_indices[t]).normal;
    const int axis = n.x != 0 ? 0 : n.y != 0 ? 1 : 2;
    ++faces_per_axis[axis];
    for (size_t k = 0; k < 6; ++k) {
      const play_base::MeshVertex& v = box.faces.at(box.face_indices[t + k]);
      EXPECT_EQ(v.normal, n);
      // Every corner of the face lies on the outer side of its axis.
      EXPECT_FLOAT_EQ(v.position[axis] * n[axis], size[axis] / 2);
      for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(std::abs(v.position[i]), size[i] / 2);
    }
  }
  EXPECT_EQ(faces_per_axis[0], 2);
  EXPECT_EQ(faces_per_axis[1], 2);
  EXPECT_EQ(faces_per_axis[2], 2);
}

// The depth-only passes draw the corners: the same triangles, corner for corner, so that a shadow falls
// exactly where the lit box stands.
TEST(TileBoxMesh, CornerTrianglesAreTheFaceTriangles) {
  const TileBoxMesh box = tile_box_mesh({0.025f, 0.05f, 0.0125f});
  for (size_t k = 0; k < TileBoxMesh::kIndices; ++k) {
    EXPECT_EQ(box.corners.at(box.corner_indices[k]).position, box.faces.at(box.face_indices[k]).position) << k;
  }
}

}  // namespace
}  // namespace knockrow
