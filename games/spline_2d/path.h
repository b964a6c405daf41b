#pragma once

// Turning a hand-drawn polyline on the ground into evenly spaced, oriented positions (a track of tiles
// along a drawn curve). The usual chain is dedup_path_points -> smooth_path -> sample_path ->
// update_sample_angles. Points are ground coordinates (x, z) held as (x, y).

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>

namespace spline_2d {

// One position along a path: where it is, which way the path runs there (atan2 of (dy, dx), so in
// [-pi, pi]) and its arc length from the path's first point.
struct PathSample {
  float x;
  float y;
  float angle;
  float distance;

  friend bool operator==(const PathSample&, const PathSample&) = default;
};
static_assert(sizeof(PathSample) == 16);

// Points closer than this to the last point kept are dropped by dedup_path_points.
inline constexpr float kDedupDistance = 0.01f;
// Smallest spacing sample_path walks with; smaller, zero or NaN spacings are raised to it.
inline constexpr float kMinSampleSpacing = 0.0001f;
// Segments and neighbour vectors at most this long have no direction of their own.
inline constexpr float kMinDirectionLength = 1e-6f;
// Most samples sample_path produces: bounds the work and memory one drawn track can ask for.
inline constexpr std::size_t kMaxPathSamples = 1'000'000;

enum class PathError {
  NonFinitePoint,   // a point has an infinite or NaN coordinate
  NonFiniteLength,  // the path is too long for its length to be represented
  TooManySamples,   // the path would need more than kMaxPathSamples samples at this spacing
};
std::string_view path_error_text(PathError error);

// Keeps the first point, then every point at least kDedupDistance from the last point kept (a NaN
// distance counts as far enough), in order.
void dedup_path_points(std::vector<glm::vec2>& points);

// Uniform Catmull-Rom through the points, end points repeated: four points per segment (t = 0, 1/4,
// 1/2, 3/4) and then the last point, so n >= 2 points become 4 (n - 1) + 1. Fewer than 2 are copied.
std::vector<glm::vec2> smooth_path(std::span<const glm::vec2> points);

// Walks the polyline by arc length: a sample at the first point (angle of the first segment) and then
// one at every multiple of `spacing` that the path reaches, with the angle of the segment it lies on
// (a segment of at most kMinDirectionLength keeps the previous angle). No closing sample is added.
// One point gives one sample with angle 0; none gives none.
std::expected<std::vector<PathSample>, PathError> sample_path(std::span<const glm::vec2> points, float spacing);

// A copy in which each sample points from its previous to its next neighbour (the ends use themselves
// as the missing neighbour), unless those lie within kMinDirectionLength of each other.
std::vector<PathSample> update_sample_angles(std::span<const PathSample> samples);

}  // namespace spline_2d
