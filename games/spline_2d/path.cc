#include "games/spline_2d/path.h"

#include <algorithm>
#include <cmath>

namespace spline_2d {

namespace {

// The f32 Euclidean length, summed as dy * dy + dx * dx.
float length_of(glm::vec2 d) { return std::sqrt(d.y * d.y + d.x * d.x); }

float angle_of(glm::vec2 d) { return std::atan2(d.y, d.x); }

bool is_finite(glm::vec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Catmull-Rom point 0.5 (2 p1 + a t + b t^2 + c t^3) on one axis, with the powers of t given as
// constants so that every caller rounds alike.
float catmull_rom(float p0, float p1, float p2, float p3, float t, float t2, float t3) {
  const float a = p2 - p0;
  const float b = 2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3;
  const float c = -p0 + 3.0f * p1 - 3.0f * p2 + p3;
  return 0.5f * (2.0f * p1 + a * t + b * t2 + c * t3);
}

struct CurveStep {
  float t, t2, t3;
};
// t = 0 is the segment's start point itself.
constexpr CurveStep kCurveSteps[] = {
    {0.25f, 0.0625f, 0.015625f},
    {0.5f, 0.25f, 0.125f},
    {0.75f, 0.5625f, 0.421875f},
};

}  // namespace

std::string_view path_error_text(PathError error) {
  switch (error) {
    case PathError::NonFinitePoint: return "path point is not a finite number";
    case PathError::NonFiniteLength: return "path is too long: its length is not a finite number";
    case PathError::TooManySamples: return "path needs too many samples at this spacing";
  }
  return "unknown path error";
}

void dedup_path_points(std::vector<glm::vec2>& points) {
  if (points.empty()) return;
  std::size_t kept = 1;
  for (std::size_t i = 1; i < points.size(); ++i) {
    // Written as "not closer" so that a NaN distance keeps the point.
    if (!(length_of(points[i] - points[kept - 1]) < kDedupDistance)) points[kept++] = points[i];
  }
  points.resize(kept);
}

std::vector<glm::vec2> smooth_path(std::span<const glm::vec2> points) {
  const std::size_t n = points.size();
  if (n < 2) return {points.begin(), points.end()};
  std::vector<glm::vec2> out;
  out.reserve(4 * (n - 1) + 1);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const glm::vec2 p0 = points[k == 0 ? 0 : k - 1];
    const glm::vec2 p1 = points[k];
    const glm::vec2 p2 = points[k + 1];
    const glm::vec2 p3 = points[std::min(k + 2, n - 1)];
    out.push_back(p1);
    for (const CurveStep& s : kCurveSteps) {
      out.emplace_back(catmull_rom(p0.x, p1.x, p2.x, p3.x, s.t, s.t2, s.t3),
                       catmull_rom(p0.y, p1.y, p2.y, p3.y, s.t, s.t2, s.t3));
    }
  }
  out.push_back(points[n - 1]);
  return out;
}

std::expected<std::vector<PathSample>, PathError> sample_path(std::span<const glm::vec2> points, float spacing) {
  if (points.empty()) return {};
  // Non-finite points or an infinite length would let the walk below run for ever or emit garbage.
  float total = 0.0f;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!is_finite(points[i])) return std::unexpected(PathError::NonFinitePoint);
    if (i > 0) total += length_of(points[i] - points[i - 1]);
  }
  if (!std::isfinite(total)) return std::unexpected(PathError::NonFiniteLength);

  const glm::vec2 first = points[0];
  if (points.size() == 1) return std::vector<PathSample>{{first.x, first.y, 0.0f, 0.0f}};

  spacing = std::fmax(spacing, kMinSampleSpacing);  // fmax, unlike std::max, turns NaN into the floor
  const glm::vec2 first_step = points[1] - first;
  float angle = length_of(first_step) > kMinDirectionLength ? angle_of(first_step) : 0.0f;

  std::vector<PathSample> samples;
  const float expected_count = total / spacing + 2.0f;
  samples.reserve(expected_count < static_cast<float>(kMaxPathSamples) ? static_cast<std::size_t>(expected_count)
                                                                       : kMaxPathSamples);
  samples.push_back({first.x, first.y, angle, 0.0f});
  float walked = 0.0f;
  float target = spacing;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const glm::vec2 a = points[i - 1];
    const glm::vec2 d = points[i] - a;
    const float length = length_of(d);
    const float end = walked + length;
    const bool has_direction = length > kMinDirectionLength;
    const float segment_angle = has_direction ? angle_of(d) : angle;
    // Every round emits a sample, so the cap also ends the loop where target + spacing no longer
    // moves target (spacing below half a unit in the last place of target).
    while (target <= end) {
      if (samples.size() == kMaxPathSamples) return std::unexpected(PathError::TooManySamples);
      const glm::vec2 p = has_direction ? a + std::clamp((target - walked) / length, 0.0f, 1.0f) * d : points[i];
      samples.push_back({p.x, p.y, segment_angle, target});
      target += spacing;
    }
    angle = segment_angle;
    walked = end;
  }
  return samples;
}

std::vector<PathSample> update_sample_angles(std::span<const PathSample> samples) {
  std::vector<PathSample> out(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  for (std::size_t i = 0; i < n; ++i) {
    const PathSample& prev = samples[i == 0 ? 0 : i - 1];
    const PathSample& next = samples[std::min(i + 1, n - 1)];
    const glm::vec2 d(next.x - prev.x, next.y - prev.y);
    if (length_of(d) > kMinDirectionLength) out[i].angle = angle_of(d);
  }
  return out;
}

}  // namespace spline_2d
