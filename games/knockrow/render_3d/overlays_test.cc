/*
 * Checks the overlay vertices against values worked out by hand: where a ribbon's edges lie, how
 * lines share one vertex list through their ranges, and what remains when the input passes a
 * vertex cap.
 */
#include "games/knockrow/render_3d/overlays.h"

#include <gtest/gtest.h>

namespace knockrow {
namespace {

TEST(CurveLineMesh, RibbonsAlongEachLine) {
  const CurveLine lines[] = {
      {{{0, 0}, {1, 0}, {1, 1}}, {1, 0, 0, 1}, 2.0f},
      {{{5, 5}}, {0, 1, 0, 1}, 1.0f},  // one point: nothing
      {{{0, 0}, {0, -2}}, {0, 0, 1, 1}, 1.0f},
  };
  const CurveLineMesh mesh = curve_line_mesh(lines);
  ASSERT_EQ(mesh.vertices.size(), 10u);
  ASSERT_EQ(mesh.ranges.size(), 2u);
  // The single point takes neither vertices nor a range, so the third line follows the first
  // directly: 3 points fill 0 to 6, 2 points 6 to 10.
  EXPECT_EQ(mesh.ranges[0], std::pair(0u, 6u));
  EXPECT_EQ(mesh.ranges[1], std::pair(6u, 10u));
  struct Expected {
    glm::vec3 position;
    float cross;
  };
  // Offsets of 0.02 to the left (+1) and right (-1) of the direction at each point; an inner point uses the
  // direction between its neighbours.
  const float d = 0.02f / std::sqrt(2.0f);
  // At the corner (1, 0) the neighbours give direction (1, 1), so the left offset is (-1, 1) /
  // sqrt(2) * 0.02 = (-d, d), with d about 0.0141.
  const Expected first_line[6] = {{{0, 0, 0.02f}, 1},   {{0, 0, -0.02f}, -1}, {{1 - d, 0, d}, 1},
                                  {{1 + d, 0, -d}, -1}, {{0.98f, 0, 1}, 1},   {{1.02f, 0, 1}, -1}};
  for (int k = 0; k < 6; ++k) {
    const CurveLineVertex& v = mesh.vertices[k];
    EXPECT_NEAR(v.position.x, first_line[k].position.x, 1e-6f) << k;
    EXPECT_NEAR(v.position.z, first_line[k].position.z, 1e-6f) << k;
    EXPECT_EQ(v.position.y, 0.0f);
    EXPECT_EQ(v.cross, first_line[k].cross) << k;
    EXPECT_EQ(v.color, glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(v.width, 2.0f);
  }
}

TEST(CurveLineMesh, VerticesBeyondTheCapAreDropped) {
  std::vector<CurveLine> lines(5000, CurveLine{{{0, 0}, {1, 1}}, {1, 1, 1, 1}, 1.0f});
  const CurveLineMesh mesh = curve_line_mesh(lines);
  EXPECT_EQ(mesh.vertices.size(), kCurveLineVertexCap);
  // Four vertices a line: 8192 / 4 = 2048 lines fit, and the last starts at 2047 * 4 = 8188.
  ASSERT_EQ(mesh.ranges.size(), 2048u);
  EXPECT_EQ(mesh.ranges.back(), std::pair(8188u, 8192u));

  // A line cut by the cap keeps the part that fits.
  lines.assign(1, CurveLine{std::vector<glm::vec2>(5000, glm::vec2(0, 0)), {1, 1, 1, 1}, 1.0f});
  // 5000 points make 10,000 vertices, cut to 8192; as the points coincide, the floor on the length
  // is used too.
  EXPECT_EQ(curve_line_mesh(lines).ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 8192}}));
}

TEST(TriggerVertices, FirstTwoHundredFiftySixTriangles) {
  std::vector<TriggerMarker> markers(300);
  for (size_t i = 0; i < markers.size(); ++i) {
    markers[i].color = {float(i), 0, 0, 1};
    markers[i].corners = {glm::vec3(float(i), 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)};
  }
  const std::vector<TriggerVertex> v = trigger_vertices(markers);
  ASSERT_EQ(v.size(), kTriggerVertexCap);
  // Marker i owns vertices 3i to 3i + 2, so 3 is the first corner of marker 1 and 767 the last of
  // marker 255.
  EXPECT_EQ(v[3].position, glm::vec3(1, 0, 0));
  EXPECT_EQ(v[4].position, glm::vec3(0, 1, 0));
  EXPECT_EQ(v[767].color.r, 255.0f);
  EXPECT_TRUE(trigger_vertices({}).empty());
}

}  // namespace
}  // namespace knockrow
