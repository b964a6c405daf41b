/*
 * Turns a camera into the lighting record and the sun's shadow projections, and sizes or positions
 * into vertex lists. No state is kept, so results depend only on arguments and constants.
 * shadow_cascades picks how much ground each cascade covers; shadow_view_proj fits a box round it
 * in the sun's view and derives the matrix and filter values from that box.
 */
#include "games/knockrow/render_3d/scene_geometry.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace knockrow {

namespace {

using play_base::CameraMatrices;
using play_base::MeshVertex;

constexpr float kCascadeHeight = 2.5f;
// Texel snapping and the filter values use this size, so it has to stay equal to kShadowMapSize in
// render_manager_state.h.
constexpr float kShadowMapTexels = 2048.0f;

// Rounds `v` to a multiple of `step`, halves away from zero.
float snap(float v, float step) { return std::round(v / step) * step; }

}  // namespace

// The near fade ends at 1.5 times the near distance: a near plane at 0.05 fades surfaces up to
// 0.075.
ExtendedUniform extended_uniform(const CameraMatrices& camera) {
  return ExtendedUniform{
      .camera_transform = camera.view_proj,
      .camera_pos = glm::vec4(camera.position, 0.0f),
      .light_dir = glm::vec4(kSunDirection, 2.5f),
      .light_color = glm::vec4(1.0f, 0.97f, 0.92f, 0.5f),
      .ambient_sky = glm::vec4(0.72f, 0.8f, 0.86f, 0.0f),
      .ambient_ground = glm::vec4(1.3f, 1.3f, 0.85f, 0.0f),
      .fill_light = glm::vec4(-0.9087201f, 0.2221316f, 0.3533911f, 1.0f),
      .near_fade = glm::vec4(camera.near, 1.5f * camera.near, 0.0f, 0.0f),
  };
}

ShadowUniform shadow_view_proj(const CameraMatrices& camera, bool fine, float extent, float radius) {
  const glm::vec3 l = glm::normalize(glm::vec3(0.05f, 1.0f, 0.04f));
  const glm::vec3 c = camera.position;
  // The camera slides along the sun's direction to height 0 and the box is centred there; a camera
  // below ground keeps its own x and z.
  const float h = std::max(c.y, 0.0f);
  const float fx = c.x - h / l.y * l.x;
  const float fz = c.z - h / l.y * l.z;

  // The sun's view from the origin along -l, +X as the up hint.
  const glm::vec3 forward = -l;
  const glm::vec3 side = glm::normalize(glm::cross(forward, glm::vec3(1.0f, 0.0f, 0.0f)));
  const glm::vec3 up = glm::cross(side, forward);
  glm::mat4 view(1.0f);
  for (int i = 0; i < 3; ++i) {
    view[i][0] = side[i];
    view[i][1] = up[i];
    view[i][2] = -forward[i];
  }

  glm::vec3 lo(INFINITY), hi(-INFINITY);  // view x, view y, depth along -l
  for (int corner = 0; corner < 8; ++corner) {
    const glm::vec3 p((corner & 1) ? fx + extent : fx - extent, (corner & 2) ? kCascadeHeight : 0.0f,
                      (corner & 4) ? fz + extent : fz - extent);
    const glm::vec3 v(glm::dot(side, p), glm::dot(up, p), glm::dot(forward, p));
    lo = glm::min(lo, v);
    hi = glm::max(hi, v);
  }
  glm::vec3 half = glm::max(0.5f * (hi - lo), glm::vec3(0.05f));
  half += 0.35f * std::max(half.x, half.y);
  // Sizes in steps of 2^(1/4) keep the texel size constant through small changes of camera height,
  // which the snapping below relies on. A half of 1.5 becomes 1.414 when rounded and 1.682 with
  // ceil.
  if (fine) {
    // Quarter octaves; the depth rounds up, so that the box's ground stays in the depth range even where
    // the margin (taken from the sides) is too thin to absorb rounding down.
    auto quarter_octaves = [](float h, float (*round)(float)) {
      return std::exp2(round(4.0f * std::log2(std::clamp(h, 0.05f, 10.0f))) / 4.0f);
    };
    half.x = quarter_octaves(half.x, std::round);
    half.y = quarter_octaves(half.y, std::round);
    half.z = quarter_octaves(half.z, std::ceil);
  }

  const float tx = half.x / (kShadowMapTexels / 2.0f);
  const float ty = half.y / (kShadowMapTexels / 2.0f);
  // Moving the centre by whole texels keeps still shadows from shimmering as the camera moves. It
  // needs the final half sizes: at half.x = 1 a texel is 1/1024, and a centre of 0.3 snaps to
  // 307/1024.
  const float cx = snap(0.5f * (lo.x + hi.x), tx);
  const float cy = snap(0.5f * (lo.y + hi.y), ty);
  const float q = std::max(tx, ty);
  const float depth_centre = snap(0.5f * (lo.z + hi.z), q);
  const float near = depth_centre - half.z;
  const float far = depth_centre + half.z;

  // Right-handed orthographic projection, depth 0 at `near` and 1 at `far` along -l.
  glm::mat4 proj(1.0f);
  proj[0][0] = 1.0f / half.x;
  proj[1][1] = 1.0f / half.y;
  proj[2][2] = 1.0f / (near - far);
  proj[3] = glm::vec4(-cx / half.x, -cy / half.y, near / (near - far), 1.0f);

  return ShadowUniform{.light_view_proj = proj * view,
                       .params = glm::vec4(q, 1.0f / kShadowMapTexels, q / (far - near), radius)};
}

Cascades shadow_cascades(const CameraMatrices& camera) {
  // At height 0.3 the fine extent is 0.9; above about 0.83 it stays at 2.5, half the coarse one.
  const float fine_extent = std::clamp(3.0f * std::max(camera.position.y, 0.0f), 0.05f, 2.5f);
  return {shadow_view_proj(camera, true, fine_extent, 2.5f), shadow_view_proj(camera, false, 5.0f, 0.5f)};
}

glm::vec3 eye_position(const CameraSettings& camera) {
  return {camera.pos.x, std::max(camera.pos.y, play_base::kCameraNear), camera.pos.z};
}

// A 20-unit square round (x, z), with four strips filling the rest without overlap. The outer edge
// is fixed about the origin, so x and z must stay more than 10 inside kGroundReach, or strips fold
// over.
std::array<MeshVertex, kGroundVertices> ground_mesh(float x, float z) {
  constexpr float kFar = kGroundReach;
  constexpr float kNear = 10.0f;
  const glm::vec2 quads[5][4] = {
      {{x - kNear, z + kNear}, {x + kNear, z + kNear}, {x + kNear, z - kNear}, {x - kNear, z - kNear}},
      {{-kFar, kFar}, {kFar, kFar}, {kFar, z + kNear}, {-kFar, z + kNear}},
      {{-kFar, z - kNear}, {kFar, z - kNear}, {kFar, -kFar}, {-kFar, -kFar}},
      {{-kFar, z + kNear}, {x - kNear, z + kNear}, {x - kNear, z - kNear}, {-kFar, z - kNear}},
      {{x + kNear, z + kNear}, {kFar, z + kNear}, {kFar, z - kNear}, {x + kNear, z - kNear}},
  };
  std::array<MeshVertex, kGroundVertices> out;
  size_t k = 0;
  for (const auto& q : quads) {
    for (int corner : {0, 1, 2, 0, 2, 3}) out[k++] = {{q[corner].x, 0.0f, q[corner].y}, {0.0f, 1.0f, 0.0f}};
  }
  return out;
}

TileBoxMesh tile_box_mesh(glm::vec3 tile_size) {
  const glm::vec3 h = tile_size / 2.0f;
  const glm::vec3 c[8] = {{-h.x, -h.y, -h.z}, {h.x, -h.y, -h.z}, {h.x, h.y, -h.z}, {-h.x, h.y, -h.z},
                          {-h.x, -h.y, h.z},  {h.x, -h.y, h.z},  {h.x, h.y, h.z},  {-h.x, h.y, h.z}};
  struct Face {
    uint32_t corners[4];
    glm::vec3 normal;
  };
  // Normals come from this table, not the winding: faces 0 and 1 run the same way round but point
  // opposite ways.
  const Face faces[6] = {
      {{0, 1, 2, 3}, {0, 0, -1}}, {{4, 5, 6, 7}, {0, 0, 1}},  {{0, 4, 7, 3}, {-1, 0, 0}},
      {{1, 5, 6, 2}, {1, 0, 0}},  {{0, 1, 5, 4}, {0, -1, 0}}, {{3, 2, 6, 7}, {0, 1, 0}},
  };
  TileBoxMesh out;
  for (uint32_t i = 0; i < 8; ++i) out.corners[i] = {c[i], glm::vec3(0.0f)};
  size_t k = 0;
  for (uint32_t f = 0; f < 6; ++f) {
    for (uint32_t i = 0; i < 4; ++i) out.faces[4 * f + i] = {c[faces[f].corners[i]], faces[f].normal};
    // Both index lists advance together, so they describe the same triangles in the same order.
    // Face 2 with i = 1 gives face index 9 and corner index 4.
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) {
      out.face_indices[k] = 4 * f + i;
      out.corner_indices[k++] = faces[f].corners[i];
    }
  }
  return out;
}

// The ends of the shared diagonal are written twice, so the quad draws without indices.
std::array<MeshVertex, 6> ground_quad_mesh(float half) {
  const glm::vec3 up(0.0f, 1.0f, 0.0f);
  return {{{{-half, 0, -half}, up},
           {{half, 0, -half}, up},
           {{half, 0, half}, up},
           {{-half, 0, -half}, up},
           {{half, 0, half}, up},
           {{-half, 0, half}, up}}};
}

}  // namespace knockrow
