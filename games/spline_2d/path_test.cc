/*
 * Tests each step from drawn points to oriented samples on its own: dropping close points,
 * smoothing, sampling by arc length and re-aiming samples at their neighbours. Small cases sit in
 * tables run by one loop, with a trace naming the case that failed. Sampling tests that expect
 * success go through a helper that unwraps the result, while the rejection test calls the sampler
 * directly to read its error.
 */
#include "games/spline_2d/path.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace glm {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of the
// vector type.
void PrintTo(const vec2& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace glm

namespace spline_2d {

// Kept outside the unnamed namespace below, where argument-dependent lookup would not find it.
void PrintTo(const PathSample& s, std::ostream* os) {
  *os << "{" << s.x << ", " << s.y << ", angle " << s.angle << ", distance " << s.distance << "}";
}

namespace {

using ::testing::ElementsAreArray;
using Points = std::vector<glm::vec2>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kPi = std::numbers::pi_v<float>;

// Unwraps a sample_path result that must succeed.
std::vector<PathSample> sampled(const Points& points, float spacing) {
  auto result = sample_path(points, spacing);
  // The message is evaluated only on failure, so error() is not called on a result that holds a
  // value.
  EXPECT_TRUE(result.has_value()) << path_error_text(result.error());
  // EXPECT_TRUE does not stop the test, so a failed result becomes an empty vector that callers
  // can still inspect.
  return result.value_or(std::vector<PathSample>{});
}

// Compares samples to a few units in the last place: distances accumulate spacing in f32.
void expect_samples_near(const std::vector<PathSample>& got, const std::vector<PathSample>& want) {
  // Ends this helper, not the calling test, and keeps the loop from indexing past the shorter
  // vector.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(got[i].x, want[i].x);
    EXPECT_FLOAT_EQ(got[i].y, want[i].y);
    EXPECT_FLOAT_EQ(got[i].angle, want[i].angle);
    EXPECT_FLOAT_EQ(got[i].distance, want[i].distance);
  }
}

struct DedupCase {
  const char* name;
  Points in;
  Points want;
};

TEST(DedupPathPoints, KeepsPointsFarEnoughFromTheLastKept) {
  // The diagonal case has length 0.007 x sqrt(2), about 0.0099, so it is dropped; adding the two
  // axes, 0.014, would have kept it.
  const DedupCase cases[] = {
      {"empty", {}, {}},
      {"single", {{3, 4}}, {{3, 4}}},
      // Later points are measured against (0, 0), not against the dropped ones.
      {"measured from last kept", {{0, 0}, {0.005f, 0}, {0.009f, 0}, {0.012f, 0}}, {{0, 0}, {0.012f, 0}}},
      {"exactly the threshold stays", {{0, 0}, {0, 0.01f}}, {{0, 0}, {0, 0.01f}}},
      {"diagonal just below is dropped", {{0, 0}, {0.007f, 0.007f}}, {{0, 0}}},
      {"repeated point", {{1, 1}, {1, 1}, {2, 1}, {2, 1}}, {{1, 1}, {2, 1}}},
  };
  for (const DedupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Deduplication edits its argument in place, so it works on a copy of the case's input.
    Points points = c.in;
    dedup_path_points(points);
    EXPECT_THAT(points, ElementsAreArray(c.want));
  }
}

TEST(DedupPathPoints, NaNDistanceCountsAsFarEnough) {
  // The third point is only 0.001 from the first, but it is measured against the NaN point kept
  // before it, so it stays too.
  Points points{{0, 0}, {kNaN, 0}, {0.001f, 0}};
  dedup_path_points(points);
  ASSERT_EQ(points.size(), 3u);
  // NaN does not equal itself, so this point cannot be checked with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(points[1].x));
  EXPECT_EQ(points[2], glm::vec2(0.001f, 0));
}

TEST(SmoothPath, FewerThanTwoPointsAreCopied) {
  EXPECT_TRUE(smooth_path(Points{}).empty());
  EXPECT_THAT(smooth_path(Points{{1, 2}}), ElementsAreArray(Points{{1, 2}}));
}

// On x the coefficients are a = 4, b = 12, c = -8, so t = 1/4 gives 0.5 (1 + 0.75 - 0.125) =
// 0.8125. The y values are twice those of x.
TEST(SmoothPath, TwoPointsGiveFivePointsAlongTheSegment) {
  // End points repeated: q(t) = (2t + 6t^2 - 4t^3) (q - p), exact in f32 for these values.
  EXPECT_THAT(smooth_path(Points{{0, 0}, {4, 8}}),
              ElementsAreArray(Points{{0, 0}, {0.8125f, 1.625f}, {2, 4}, {3.1875f, 6.375f}, {4, 8}}));
}

TEST(SmoothPath, InnerSegmentsUseAllFourNeighbours) {
  // Evenly spaced collinear points: the inner segment is the straight line itself.
  const Points line = smooth_path(Points{{0, 0}, {1, 0}, {2, 0}, {3, 0}});
  // Three segments of four points plus the last point. Segment k starts at index 4k, so indices 4
  // to 8 cover the inner segment and its end.
  ASSERT_EQ(line.size(), 13u);
  EXPECT_THAT(std::vector(line.begin() + 4, line.begin() + 9),
              ElementsAreArray(Points{{1, 0}, {1.25f, 0}, {1.5f, 0}, {1.75f, 0}, {2, 0}}));

  // A bent curve, worked by hand: segment 1 at t = 1/2 is 0.5 (2 P1 + a/2 + b/4 + c/8) with
  // a = (3, 1), b = (3, -10), c = (-2, 7).
  const Points input{{0, 0}, {1, 2}, {3, 1}, {4, 4}};
  const Points curve = smooth_path(input);
  ASSERT_EQ(curve.size(), 13u);
  // Index 6 is 4 x 1 + 2, the t = 1/2 point of segment 1. The sum in brackets is (4, 2.875), which
  // is then halved.
  EXPECT_EQ(curve[6], glm::vec2(2, 1.4375f));
  // The curve passes through every input point.
  for (std::size_t k = 0; k < input.size(); ++k) EXPECT_EQ(curve[4 * k], input[k]) << k;
}

TEST(SamplePath, StraightSegments) {
  struct Case {
    const char* name;
    Points points;
    float spacing;
    std::vector<PathSample> want;
  };
  const float right = kPi / 2;
  // In the corner case the sample at distance 1 lies exactly on the bend and belongs to the
  // segment that ends there, so its angle is 0 and not a right angle. With infinite spacing the
  // first target already lies beyond the path's end.
  const Case cases[] = {
      {"no points", {}, 0.3f, {}},
      {"one point", {{2, 3}}, 0.3f, {{2, 3, 0, 0}}},
      {"short of the end",
       {{0, 0}, {1, 0}},
       0.3f,
       {{0, 0, 0, 0}, {0.3f, 0, 0, 0.3f}, {0.6f, 0, 0, 0.6f}, {0.9f, 0, 0, 0.9f}}},
      {"a sample exactly at the end is included",
       {{0, 0}, {1, 0}},
       0.25f,
       {{0, 0, 0, 0}, {0.25f, 0, 0, 0.25f}, {0.5f, 0, 0, 0.5f}, {0.75f, 0, 0, 0.75f}, {1, 0, 0, 1}}},
      {"first sample takes the first segment's angle",
       {{0, 0}, {0, 1}},
       0.5f,
       {{0, 0, right, 0}, {0, 0.5f, right, 0.5f}, {0, 1, right, 1}}},
      {"corner",
       {{0, 0}, {1, 0}, {1, 1}},
       0.5f,
       {{0, 0, 0, 0}, {0.5f, 0, 0, 0.5f}, {1, 0, 0, 1}, {1, 0.5f, right, 1.5f}, {1, 1, right, 2}}},
      {"infinite spacing gives the first sample only", {{0, 0}, {1, 0}}, kInf, {{0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_samples_near(sampled(c.points, c.spacing), c.want);
  }
}

TEST(SamplePath, SpacingBelowTheFloorUsesTheFloor) {
  const Points points{{0, 0}, {0.001f, 0}, {0.001f, 0.0005f}};
  const std::vector<PathSample> floor = sampled(points, kMinSampleSpacing);
  // The path is 0.0015 long, which is 15 steps of 0.0001 after the first sample. Rounding in the
  // accumulated distances may lose the last one, so 15 samples are enough.
  ASSERT_GE(floor.size(), 15u);
  for (float spacing : {0.0f, -1.0f, -kInf, kNaN, 1e-9f}) {
    SCOPED_TRACE(spacing);
    // Exact equality holds because every one of these spacings is raised to the same floor before
    // the walk starts.
    EXPECT_EQ(sampled(points, spacing), floor);
  }
}

TEST(SamplePath, ShortSegmentKeepsTheLastDirection) {
  // The path runs along +x, takes a 5e-7 step to +y (too short for a direction of its own) on which
  // the sample at distance 1 falls, then doubles back along -x.
  const float end_x = 0.9999999f;
  // The first segment ends just short of 1 and the second just past it, so the target at 1 falls
  // on the tiny step. That sample takes the step's end point instead of interpolating.
  const Points points{{0, 0}, {end_x, 0}, {end_x, 5e-7f}, {0, 5e-7f}};
  const std::vector<PathSample> samples = sampled(points, 0.5f);
  ASSERT_EQ(samples.size(), 5u);
  EXPECT_EQ(samples[2], (PathSample{end_x, 5e-7f, 0.0f, 1.0f}));
  EXPECT_FLOAT_EQ(samples[3].angle, kPi);
  EXPECT_FLOAT_EQ(samples[4].angle, kPi);
}

TEST(SamplePath, ZeroLengthFirstSegmentStartsWithAngleZero) {
  // The repeated point adds no length, so no target falls on it; the sample at 0.5 lies on the
  // second segment and takes that direction.
  const std::vector<PathSample> samples = sampled(Points{{0, 0}, {0, 0}, {0, 1}}, 0.5f);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].angle, 0.0f);
  EXPECT_FLOAT_EQ(samples[1].angle, kPi / 2);
}

TEST(SamplePath, RejectsPathsItCannotWalk) {
  struct Case {
    const char* name;
    Points points;
    float spacing;
    PathError want;
  };
  // 1e20 squared is 1e40, beyond the f32 maximum of about 3.4e38. The last case asks for about 10
  // million samples, ten times the cap.
  const Case cases[] = {
      {"NaN single point", {{kNaN, 0}}, 1, PathError::NonFinitePoint},
      {"NaN first point", {{kNaN, 0}, {1, 0}}, 1, PathError::NonFinitePoint},
      {"infinite middle point", {{0, 0}, {0, kInf}, {1, 0}}, 1, PathError::NonFinitePoint},
      {"NaN last point", {{0, 0}, {1, 0}, {1, kNaN}}, 1, PathError::NonFinitePoint},
      // Finite points whose squared distance overflows f32.
      {"segment length overflows", {{0, 0}, {1e20f, 0}}, 1e19f, PathError::NonFiniteLength},
      {"too many samples", {{0, 0}, {1000, 0}}, kMinSampleSpacing, PathError::TooManySamples},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = sample_path(c.points, c.spacing);
    // Stops the test at a path wrongly accepted, because error() may be read only when there is no
    // value.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.want);
    EXPECT_FALSE(path_error_text(result.error()).empty());
  }
}

TEST(SamplePath, CountUpToTheCapIsAccepted) {
  // 1 + 999,999 samples: just within the cap.
  const std::vector<PathSample> samples = sampled(Points{{0, 0}, {999'999, 0}}, 1.0f);
  EXPECT_EQ(samples.size(), kMaxPathSamples);
  // Whole numbers up to 2^24 are exact in f32, so adding 1 repeatedly does not round and the last
  // distance can be compared exactly.
  EXPECT_EQ(samples.back().distance, 999'999.0f);
}

TEST(UpdateSampleAngles, PointsEachSampleFromPreviousToNext) {
  EXPECT_TRUE(update_sample_angles(std::vector<PathSample>{}).empty());

  // A lone sample is its own previous and next neighbour; the vector between them is zero, so the
  // angle stays.
  const std::vector<PathSample> single{{1, 2, 0.7f, 0}};
  EXPECT_EQ(update_sample_angles(single), single);

  // The input angle 9 lies outside the range of atan2, so a sample left unchanged would show up.
  // The middle sample points from (0, 0) to (1, 1), which is pi / 4.
  const std::vector<PathSample> corner{{0, 0, 9, 0}, {1, 0, 9, 1}, {1, 1, 9, 2}};
  const std::vector<PathSample> turned = update_sample_angles(corner);
  expect_samples_near(turned, {{0, 0, 0, 0}, {1, 0, kPi / 4, 1}, {1, 1, kPi / 2, 2}});
}

TEST(UpdateSampleAngles, CoincidentNeighboursKeepTheAngle) {
  const std::vector<PathSample> samples{{0, 0, 1, 0}, {5, 5, 2, 1}, {0, 0, 3, 2}};
  const std::vector<PathSample> turned = update_sample_angles(samples);
  EXPECT_FLOAT_EQ(turned[0].angle, kPi / 4);
  EXPECT_EQ(turned[1].angle, 2.0f);  // previous and next are the same point
  // The last sample stands in for its missing next neighbour, so it points from (5, 5) to (0, 0):
  // atan2(-5, -5) = -3 pi / 4.
  EXPECT_FLOAT_EQ(turned[2].angle, -3 * kPi / 4);
}

}  // namespace
}  // namespace spline_2d
