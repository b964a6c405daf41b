/*
 * Checks the camera matrices and the ray-plane intersection against values worked out by hand. The
 * matrix tests start from a pose where the view is the identity, then project points placed ahead
 * of, right of and above a turned camera, and finally undo the projection with the inverse. The
 * ray tests run a table of hits and misses, including inputs that overflow or are not numbers.
 */
#include "games/play_base/render_utils/camera.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include <gtest/gtest.h>

namespace play_base {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Keeps w, which the perspective divide in ndc_of would lose. The 1 appended to the point makes
// the matrix's translation apply.
glm::vec4 clip_of(const glm::mat4& m, glm::vec3 p) { return m * glm::vec4(p, 1.0f); }
glm::vec3 ndc_of(const glm::mat4& m, glm::vec3 p) {
  const glm::vec4 c = clip_of(m, p);
  return glm::vec3(c) / c.w;
}

// With zero angles at the origin the view is the identity, so the product must equal the
// projection exactly and no tolerance is needed. Indices are [column][row]: [2][3] = -1 makes w
// equal to -z.
TEST(CameraMatrices, CameraAtOriginLookingDownMinusZIsTheProjection) {
  const CameraMatrices cam = camera_matrices({0, 0, 0}, 0, 0, 1);
  glm::mat4 projection(0.0f);
  projection[0][0] = 2.4142134f;
  projection[1][1] = 2.4142134f;
  projection[2][2] = -1.0000001f;
  projection[2][3] = -1.0f;
  projection[3][2] = -0.050000008f;
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) EXPECT_EQ(cam.view_proj[c][r], projection[c][r]) << c << "," << r;
  }
  // The depth terms are the f32 neighbours of -1 and -0.05 that a far plane at 1e6 gives.
  EXPECT_EQ(-1.0000001f, std::nextafter(-1.0f, -2.0f));
  EXPECT_EQ(-0.050000008f, std::nextafter(std::nextafter(-0.05f, -1.0f), -1.0f));

  EXPECT_EQ(cam.fovy, 0.7853982f);
  EXPECT_EQ(cam.aspect, 1.0f);
  EXPECT_EQ(cam.near, 0.05f);
  EXPECT_EQ(cam.position, glm::vec3(0, 0, 0));

  const CameraMatrices wide = camera_matrices({1, 2, 3}, 0, 0, 2.0f);
  EXPECT_EQ(wide.view_proj[0][0], 2.4142134f / 2.0f);
  EXPECT_EQ(wide.aspect, 2.0f);
  EXPECT_EQ(wide.position, glm::vec3(1, 2, 3));
}

// The projection's fourth row negates the view's third, which gives (forward, -forward.p). Here
// forward.y is -sin 0.7 = -0.6442, and aspect plays no part.
TEST(CameraMatrices, FourthRowIsForwardAndItsOffset) {
  const CameraMatrices cam = camera_matrices({1, 2, 3}, 0.3f, 0.7f, 1.5f);
  const float want[4] = {0.2260f, -0.6442f, -0.7307f, 3.2545f};
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(cam.view_proj[c][3], want[c], 1e-4f) << c;
}

TEST(CameraMatrices, YawAndPitchTurnTheViewAsDocumented) {
  struct Case {
    float yaw, pitch;
    // Expected unit vectors. For yaw -pi / 2 and pitch -0.5, forward is (sin yaw * cos pitch, -sin
    // pitch, -cos yaw * cos pitch) = (-cos 0.5, sin 0.5, 0).
    glm::vec3 ahead, right;
  };
  const float h = std::sqrt(0.5f);
  const Case cases[] = {
      {0, 0, {0, 0, -1}, {1, 0, 0}},
      {kPi / 2, 0, {1, 0, 0}, {0, 0, 1}},  // positive yaw turns towards +X
      {kPi, 0, {0, 0, 1}, {-1, 0, 0}},
      {0, kPi / 4, {0, -h, -h}, {1, 0, 0}},  // positive pitch looks down
      {-kPi / 2, -0.5f, {-std::cos(0.5f), std::sin(0.5f), 0}, {0, 0, -1}},
  };
  const glm::vec3 eye(1, 2, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch);
    const glm::mat4 m = camera_matrices(eye, c.yaw, c.pitch, 1.5f).view_proj;
    const glm::vec3 target = eye + 10.0f * c.ahead;
    // w is the distance along the view direction.
    EXPECT_NEAR(clip_of(m, target).w, 10.0f, 1e-4f);
    const glm::vec3 centre = ndc_of(m, target);
    EXPECT_NEAR(centre.x, 0.0f, 1e-5f);
    EXPECT_NEAR(centre.y, 0.0f, 1e-5f);
    // One unit to the right at distance 10 gives x = 2.4142 / 1.5 / 10, about 0.16, so 0.1 leaves
    // a margin while still catching a wrong sign.
    EXPECT_GT(ndc_of(m, target + c.right).x, 0.1f);
    EXPECT_NEAR(ndc_of(m, target + c.right).y, 0.0f, 1e-5f);
    EXPECT_GT(ndc_of(m, target + glm::vec3(0, 1, 0)).y, 0.1f);  // clip y points up
    // Depth runs from 0 at the near plane towards 1 far away.
    EXPECT_NEAR(ndc_of(m, eye + 0.05f * c.ahead).z, 0.0f, 1e-5f);
    // Depth is about 1 - 0.05 / distance, so 0.995 at distance 10.
    EXPECT_GT(centre.z, 0.99f);
    EXPECT_LT(centre.z, 1.0f);
    EXPECT_NEAR(ndc_of(m, eye + 1e5f * c.ahead).z, 1.0f, 1e-5f);
  }
}

TEST(CameraMatrices, InverseUndoesTheViewProjection) {
  struct Pose {
    glm::vec3 position;
    float yaw, pitch, aspect;
  };
  const Pose poses[] = {
      {{0, 0, 0}, 0, 0, 1},
      {{1, 2, 3}, 0.3f, 0.7f, 1.5f},
      {{-40, 12, 7.5f}, -2.5f, 1.2f, 0.6f},
      {{0.2f, 0.05f, -0.3f}, 3.0f, -0.4f, 16.0f / 9.0f},
  };
  for (const Pose& p : poses) {
    SCOPED_TRACE(testing::Message() << "yaw " << p.yaw << " pitch " << p.pitch);
    const CameraMatrices cam = camera_matrices(p.position, p.yaw, p.pitch, p.aspect);
    const glm::mat4 product = cam.inv_view_proj * cam.view_proj;
    for (int c = 0; c < 4; ++c) {
      // The tolerance is wide because f32 rounding grows with the inversion, above all for the
      // pose far from the origin.
      for (int r = 0; r < 4; ++r) EXPECT_NEAR(product[c][r], c == r ? 1.0f : 0.0f, 1e-3f);
    }
    // A point on the near plane at the view's centre lies 0.05 ahead of the camera.
    const glm::vec4 near_centre = cam.inv_view_proj * glm::vec4(0, 0, 0, 1);
    // The inverse yields a homogeneous point, which is a position only after division by its w.
    const glm::vec3 ahead = glm::vec3(near_centre) / near_centre.w - p.position;
    EXPECT_NEAR(std::sqrt(ahead.x * ahead.x + ahead.y * ahead.y + ahead.z * ahead.z), 0.05f, 1e-4f);
  }
}

TEST(RayHitYPlane, HitsOnlyAheadOfTheOrigin) {
  struct Case {
    const char* name;
    glm::vec3 origin, direction;
    float h;
    std::optional<glm::vec2> want;
  };
  // In the second case t = (0 - 2) / -4 = 0.5, so z = 3 + 0.5 * 2 = 4. At the threshold itself the
  // ray still counts, since only smaller slopes are refused. A NaN slope passes that test and is
  // caught by the check on t. In the last overflow case t is 2, but 3e38 + 6e38 exceeds the f32
  // range.
  const Case cases[] = {
      {"down to the ground", {0, 2, 0}, {1, -1, 0}, 0, glm::vec2(2, 0)},
      {"direction of any length", {1, 2, 3}, {0, -4, 2}, 0, glm::vec2(1, 4)},
      {"raised plane", {0, 2, 0}, {0, -2, 1}, 1, glm::vec2(0, 0.5f)},
      {"from below", {0, -1, 0}, {3, 1, 0}, 0, glm::vec2(3, 0)},
      {"steep enough at the threshold", {0, 1e-5f, 0}, {1, -1e-5f, 0}, 0, glm::vec2(1, 0)},
      {"plane behind", {0, 2, 0}, {1, 1, 0}, 0, std::nullopt},
      {"nearly parallel", {0, 2, 0}, {1, 0.000001f, 0}, 0, std::nullopt},
      {"origin on the plane", {5, 0, 5}, {1, -1, 0}, 0, std::nullopt},
      {"NaN direction", {0, 2, 0}, {0, kNaN, 0}, 0, std::nullopt},
      {"NaN height", {0, 2, 0}, {0, -1, 0}, kNaN, std::nullopt},
      {"t overflows", {0, 3e38f, 0}, {0, -1e-5f, 0}, -3e38f, std::nullopt},
      {"hit point overflows", {3e38f, 2, 0}, {3e38f, -1, 0}, 0, std::nullopt},
      {"infinite origin", {kInf, 2, 0}, {1, -1, 0}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<glm::vec2> hit = ray_hit_y_plane(c.origin, c.direction, c.h);
    // Must stop on a mismatch, because the checks below read c.want whenever there is a hit.
    ASSERT_EQ(hit.has_value(), c.want.has_value());
    if (hit) {
      EXPECT_FLOAT_EQ(hit->x, c.want->x);
      EXPECT_FLOAT_EQ(hit->y, c.want->y);
    }
  }
}

}  // namespace
}  // namespace play_base
