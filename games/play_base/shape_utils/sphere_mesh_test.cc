#include "games/play_base/shape_utils/sphere_mesh.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "games/play_base/shape_utils/sin_cos_table.h"

namespace play_base {
namespace {

std::vector<MeshVertex> sphere() {
  std::vector<MeshVertex> v;
  sphere_vertices(v);
  return v;
}

glm::vec3 at(const std::vector<MeshVertex>& v, uint32_t ring, uint32_t column) {
  return v[ring * kSphereColumns + column].position;
}

TEST(SinCosTable, WholeDegreesInF32) {
  const auto& table = sin_cos_table();
  EXPECT_EQ(&table, &sin_cos_table());  // built once
  EXPECT_EQ(table[0].sin, 0.0f);
  EXPECT_EQ(table[0].cos, 1.0f);
  EXPECT_NEAR(table[30].sin, 0.5f, 1e-7f);
  EXPECT_NEAR(table[60].cos, 0.5f, 1e-7f);
  // 90 x 0.017453292 lies just beyond pi / 2 in f32: cos 90 is tiny and negative, not 0.
  EXPECT_EQ(table[90].sin, 1.0f);
  EXPECT_LT(table[90].cos, 0.0f);
  EXPECT_NEAR(table[90].cos, -4.37e-8f, 1e-9f);
}

TEST(SinCosTable, OtherQuadrantsMirrorTheTable) {
  for (uint32_t d = 1; d < 90; ++d) {
    SCOPED_TRACE(d);
    const SinCos e = sin_cos_table_entry(d);
    const SinCos q2 = whole_degree_sin_cos(180 - d);
    const SinCos q3 = whole_degree_sin_cos(180 + d);
    const SinCos q4 = whole_degree_sin_cos(360 - d);
    EXPECT_EQ(q2.sin, e.sin);
    EXPECT_EQ(q2.cos, -e.cos);
    EXPECT_EQ(q3.sin, -e.sin);
    EXPECT_EQ(q3.cos, -e.cos);
    EXPECT_EQ(q4.sin, -e.sin);
    EXPECT_EQ(q4.cos, e.cos);
  }
  // The quarter turns: 90 is the table's own entry, 270 its negation, so cos 90 and cos 270 carry the
  // same tiny residue with opposite signs.
  const SinCos e90 = sin_cos_table_entry(90);
  EXPECT_EQ(whole_degree_sin_cos(90).cos, e90.cos);
  EXPECT_EQ(whole_degree_sin_cos(180).sin, 0.0f);
  EXPECT_EQ(whole_degree_sin_cos(180).cos, -1.0f);
  EXPECT_EQ(whole_degree_sin_cos(270).sin, -1.0f);
  EXPECT_EQ(whole_degree_sin_cos(270).cos, -e90.cos);
  EXPECT_EQ(whole_degree_sin_cos(360).sin, 0.0f);
  EXPECT_EQ(whole_degree_sin_cos(360).cos, 1.0f);
}

TEST(SinCosTableDeathTest, DegreesBeyondTheRangeStopTheProgram) {
  EXPECT_DEATH(sin_cos_table_entry(91), "degree 91 is beyond 90");
  EXPECT_DEATH(whole_degree_sin_cos(361), "degree 361 is beyond 360");
}

TEST(SphereMesh, CountsAndIndexRange) {
  const std::vector<MeshVertex> v = sphere();
  EXPECT_EQ(v.size(), 1891u);
  std::vector<uint32_t> indices;
  sphere_indices(indices);
  ASSERT_EQ(indices.size(), 10800u);
  EXPECT_EQ(*std::min_element(indices.begin(), indices.end()), 0u);
  EXPECT_EQ(*std::max_element(indices.begin(), indices.end()), 1890u);
}

TEST(SphereMesh, AppendsAfterWhatIsThere) {
  const MeshVertex before{{7, 8, 9}, {0, 0, 1}};
  std::vector<MeshVertex> v{before};
  sphere_vertices(v);
  ASSERT_EQ(v.size(), 1u + 1891u);
  EXPECT_EQ(v[0], before);
  EXPECT_TRUE(std::equal(v.begin() + 1, v.end(), sphere().begin()));

  std::vector<uint32_t> indices{42};
  sphere_indices(indices);
  ASSERT_EQ(indices.size(), 1u + 10800u);
  EXPECT_EQ(indices[0], 42u);
  EXPECT_EQ(indices[1], 0u);  // still counted from the sphere's first vertex
}

TEST(SphereMesh, PolesSeamAndEquator) {
  const std::vector<MeshVertex> v = sphere();
  for (uint32_t k = 0; k < kSphereColumns; ++k) {
    EXPECT_EQ(at(v, 0, k), glm::vec3(0, 1, 0)) << k;
    EXPECT_EQ(at(v, 30, k), glm::vec3(0, -1, 0)) << k;
  }
  for (uint32_t r = 0; r < kSphereRings; ++r) EXPECT_EQ(at(v, r, 60), at(v, r, 0)) << r;
  // Equator, azimuth 90 degrees: built from table entry 90 alone, pointing to -Z.
  const SinCos e = sin_cos_table_entry(90);
  EXPECT_EQ(at(v, 15, 15), glm::vec3(e.sin * e.cos, e.cos, -(e.sin * e.sin)));
  EXPECT_NEAR(at(v, 15, 15).z, -1.0f, 1e-7f);
  EXPECT_EQ(at(v, 15, 0).x, 1.0f);  // azimuth 0 points to +X
}

// `mirror` has exactly the magnitudes of `want`, and its signs too except on the residue of cos 90
// (about 4.4e-8), which the quarter-turn rule gives opposite signs at 90 and 270 degrees.
void expect_mirrors(glm::vec3 mirror, glm::vec3 want) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::fabs(mirror[i]), std::fabs(want[i])) << "axis " << i;
    if (std::fabs(want[i]) > 1e-7f) {
      EXPECT_EQ(mirror[i], want[i]) << "axis " << i;
    }
  }
}

TEST(SphereMesh, ExactlySymmetricUnitSphere) {
  const std::vector<MeshVertex> v = sphere();
  for (uint32_t r = 0; r < kSphereRings; ++r) {
    for (uint32_t k = 0; k < kSphereColumns; ++k) {
      SCOPED_TRACE(testing::Message() << "ring " << r << " column " << k);
      const glm::vec3 p = at(v, r, k);
      EXPECT_EQ(v[r * kSphereColumns + k].normal, p);
      EXPECT_NEAR(glm::dot(p, p), 1.0f, 1e-6f);
      expect_mirrors(at(v, 30 - r, k), {p.x, -p.y, p.z});               // across the equator
      expect_mirrors(at(v, r, 60 - k), {p.x, p.y, -p.z});               // across the x-y plane
      if (k <= 30) expect_mirrors(at(v, r, 30 - k), {-p.x, p.y, p.z});  // across the y-z plane
    }
  }
}

TEST(SphereMesh, TrianglesFaceOutwards) {
  const std::vector<MeshVertex> v = sphere();
  std::vector<uint32_t> indices;
  sphere_indices(indices);
  int degenerate = 0;
  for (std::size_t i = 0; i < indices.size(); i += 3) {
    const glm::vec3 a = v[indices[i]].position;
    const glm::vec3 b = v[indices[i + 1]].position;
    const glm::vec3 c = v[indices[i + 2]].position;
    const glm::vec3 normal = glm::cross(b - a, c - a);
    if (glm::dot(normal, normal) == 0.0f) {
      ++degenerate;
      continue;
    }
    EXPECT_GT(glm::dot(normal, a + b + c), 0.0f) << "triangle " << i / 3;
  }
  // Only the triangles that meet a pole in two corners collapse: one per column at each pole.
  EXPECT_EQ(degenerate, 2 * 60);
}

}  // namespace
}  // namespace play_base
