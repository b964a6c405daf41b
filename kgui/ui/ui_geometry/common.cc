#include "kgui/ui/ui_geometry/common.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "klib/macros/fatal.h"

namespace kgui {
namespace {

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
float length(Vec2 a) { return std::hypot(a.x, a.y); }

// Segments of a curve whose second differences reach `dd`, so that chords stay within `tolerance`.
int segments(float dd, float tolerance) {
  const float n = std::ceil(std::sqrt(dd / std::max(tolerance, 1e-6f)));
  if (!(n >= 1)) return 1;
  return static_cast<int>(std::min(n, 1024.0f));
}

constexpr size_t kMaxVertices = 65536;

// Collects vertices and triangles, refusing what 16-bit indices cannot name.
class MeshBuilder {
 public:
  uint16_t vertex(Vec2 p) {
    if (mesh_.vertices.size() >= kMaxVertices) overflow_ = true;
    if (overflow_) return 0;
    mesh_.vertices.push_back(p);
    return static_cast<uint16_t>(mesh_.vertices.size() - 1);
  }
  void triangle(uint16_t a, uint16_t b, uint16_t c) { mesh_.indices.insert(mesh_.indices.end(), {a, b, c}); }
  std::expected<Mesh, TessError> finish() {
    if (overflow_) return std::unexpected(TessError{fmt::format("too many vertices: more than {}", kMaxVertices)});
    return std::move(mesh_);
  }

 private:
  Mesh mesh_;
  bool overflow_ = false;
};

// A contour without its closing repeat of the first point.
std::vector<Vec2> open_ring(const std::vector<Vec2>& c) {
  std::vector<Vec2> ring = c;
  while (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
  return ring;
}

}  // namespace

void FlatPath::move_to(Vec2 p) { contours_.push_back({p}); }

void FlatPath::add(Vec2 p) {
  if (contours_.empty()) contours_.emplace_back();
  auto& c = contours_.back();
  if (c.empty() || !(c.back() == p)) c.push_back(p);
}

void FlatPath::line_to(Vec2 p) { add(p); }

void FlatPath::quad_to(Vec2 c, Vec2 p) {
  const Vec2 p0 = contours_.empty() || contours_.back().empty() ? c : contours_.back().back();
  // Chords of n uniform steps stay within |p0 - 2c + p| / (4 n^2) of the curve.
  const int n = segments(length(p0 - c * 2 + p) / 4, tolerance_);
  for (int i = 1; i <= n; ++i) {
    const float t = static_cast<float>(i) / n, u = 1 - t;
    add(p0 * (u * u) + c * (2 * u * t) + p * (t * t));
  }
}

void FlatPath::cubic_to(Vec2 c1, Vec2 c2, Vec2 p) {
  const Vec2 p0 = contours_.empty() || contours_.back().empty() ? c1 : contours_.back().back();
  // Within 3/4 of the largest second difference over n^2.
  const float dd = std::max(length(p0 - c1 * 2 + c2), length(c1 - c2 * 2 + p));
  const int n = segments(dd * 0.75f, tolerance_);
  for (int i = 1; i <= n; ++i) {
    const float t = static_cast<float>(i) / n, u = 1 - t;
    add(p0 * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + p * (t * t * t));
  }
}

void FlatPath::close() {
  if (!contours_.empty() && contours_.back().size() > 1) add(contours_.back().front());
}

std::expected<Mesh, TessError> fill_convex(const FlatPath& path) {
  MeshBuilder out;
  for (const auto& contour : path.contours()) {
    const std::vector<Vec2> ring = open_ring(contour);
    if (ring.size() < 3) continue;
    const uint16_t first = out.vertex(ring[0]);
    uint16_t prev = out.vertex(ring[1]);
    for (size_t i = 2; i < ring.size(); ++i) {
      const uint16_t next = out.vertex(ring[i]);
      out.triangle(first, prev, next);
      prev = next;
    }
  }
  return out.finish();
}

std::expected<Mesh, TessError> stroke_closed(const FlatPath& path, float width, float miter_limit) {
  MeshBuilder out;
  const float hw = width / 2;
  if (!(hw > 0)) return out.finish();
  for (const auto& contour : path.contours()) {
    const std::vector<Vec2> ring = open_ring(contour);
    const size_t n = ring.size();
    if (n < 2) continue;
    // Per vertex: the two sides where the incoming edge ends and where the outgoing edge starts (one point each
    // for a miter).
    struct Join {
      uint16_t left_in, right_in, left_out, right_out;
    };
    std::vector<Join> joins(n);
    auto normal = [&](size_t from, size_t to) {
      const Vec2 d = ring[to] - ring[from];
      const float l = length(d);
      return l > 0 ? Vec2{-d.y / l, d.x / l} : Vec2{0, 0};
    };
    for (size_t i = 0; i < n; ++i) {
      const Vec2 p = ring[i];
      const Vec2 n0 = normal((i + n - 1) % n, i), n1 = normal(i, (i + 1) % n);
      const Vec2 sum = n0 + n1;
      const float cos_half = length(sum) / 2;  // cosine of half the turn
      if (cos_half > 0 && 1 / cos_half <= miter_limit) {
        const Vec2 m = sum * (hw / (cos_half * length(sum)));
        const uint16_t l = out.vertex(p + m), r = out.vertex(p - m);
        joins[i] = {l, r, l, r};
      } else {
        // Bevel: both edges end square at the point, and the gaps between them are filled on either side.
        const uint16_t c = out.vertex(p);
        joins[i] = {out.vertex(p + n0 * hw), out.vertex(p - n0 * hw), out.vertex(p + n1 * hw), out.vertex(p - n1 * hw)};
        out.triangle(c, joins[i].left_in, joins[i].left_out);
        out.triangle(c, joins[i].right_in, joins[i].right_out);
      }
    }
    for (size_t i = 0; i < n; ++i) {
      const Join& a = joins[i];
      const Join& b = joins[(i + 1) % n];
      out.triangle(a.left_out, a.right_out, b.left_in);
      out.triangle(a.right_out, b.right_in, b.left_in);
    }
  }
  return out.finish();
}

std::vector<Vec2> triangle_list(const std::expected<Mesh, TessError>& mesh) {
  if (!mesh) klib::fatal("called `Result::unwrap()` on an `Err` value: " + mesh.error().message);
  std::vector<Vec2> out;
  out.reserve(mesh->indices.size());
  for (uint16_t i : mesh->indices) out.push_back(mesh->vertices[i]);
  return out;
}

}  // namespace kgui
