/*
 * Rasterises triangles on the CPU by testing a grid of sample points in each pixel. A call marks
 * hits in a scratch buffer, where overlapping triangles mark a sample once, then turns each
 * pixel's hits into a byte and merges it into the mask. Strips are unrolled into lists and take
 * the same path.
 */
#include "kgui/testing/coverage_mask.h"

#include <algorithm>
#include <cmath>

namespace kgui::testing {
namespace {

float edge(Vec2 a, Vec2 b, float x, float y) { return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x); }

// Accepts either winding, which alternates along a strip; a point exactly on an edge is inside.
bool inside(const Vec2* t, float x, float y) {
  const float e0 = edge(t[0], t[1], x, y), e1 = edge(t[1], t[2], x, y), e2 = edge(t[2], t[0], x, y);
  return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
}

}  // namespace

void CoverageMask::fill_triangles(std::span<const Vec2> triangles) {
  const int kN = samples;
  std::vector<uint8_t> sample(bytes.size() * kN * kN, 0);
  for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
    const Vec2* t = &triangles[i];
    const float area2 = edge(t[0], t[1], t[2].x, t[2].y);
    // With three equal points every edge value is 0, and inside() would accept each sample tested.
    if (area2 == 0) continue;
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({t[0].x, t[1].x, t[2].x}))));
    const int x1 = std::min(width - 1, static_cast<int>(std::floor(std::max({t[0].x, t[1].x, t[2].x}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({t[0].y, t[1].y, t[2].y}))));
    const int y1 = std::min(height - 1, static_cast<int>(std::floor(std::max({t[0].y, t[1].y, t[2].y}))));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        for (int s = 0; s < kN * kN; ++s) {
          const float sx = x + (s % kN + 0.5f) / kN, sy = y + (s / kN + 0.5f) / kN;
          uint8_t& hit = sample[(y * width + x) * kN * kN + s];
          if (!hit && inside(t, sx, sy)) hit = 1;
        }
      }
    }
  }
  for (size_t p = 0; p < bytes.size(); ++p) {
    int n = 0;
    for (int s = 0; s < kN * kN; ++s) n += sample[p * kN * kN + s];
    // Rounds to nearest: 8 hits of 16 give (8 * 255 + 8) / 16 = 128. Separate calls merge by
    // maximum, so two halves of a pixel filled by two calls stay at 128.
    bytes[p] = static_cast<uint8_t>(std::max<int>(bytes[p], (n * 255 + (kN * kN) / 2) / (kN * kN)));
  }
}

void CoverageMask::fill_strip(std::span<const Vec2> strip) {
  std::vector<Vec2> triangles;
  for (size_t i = 0; i + 2 < strip.size(); ++i)
    triangles.insert(triangles.end(), {strip[i], strip[i + 1], strip[i + 2]});
  fill_triangles(triangles);
}

double CoverageMask::area() const {
  double sum = 0;
  for (uint8_t b : bytes) sum += b / 255.0;
  return sum;
}

}  // namespace kgui::testing
