// Tessellating the toolkit's shapes at scales 1 to 3: ours (fans for convex fills, a mitred quad ring for
// strokes) against GLU's general polygon tessellator on the same flattened contours. Flattening happens once,
// outside the timed loop, for both.
// - circle: a slider thumb of radius 10 (eight quadratic arcs), filled;
// - half_disc: the rounded end of a progress fill, radius 10, filled;
// - ring: a 100 x 40 border of width 1.5 with corners of radius 8. Ours strokes the middle line; GLU fills
//   the outer and inner outlines (the ring's two edges, flattened alike) with the odd winding rule.
// Counters: `triangles` per shape.

#include <benchmark/benchmark.h>

#include <GL/glu.h>

#include <cmath>
#include <vector>

#include "kgui/ui/ui_geometry/common.h"
#include "kgui/ui/ui_geometry/rounded_polygon.h"
#include "kgui/ui/ui_geometry/rounded_rect.h"

namespace kgui {
namespace {

enum Shape { kCircle, kHalfDisc, kRing };

constexpr float kRingWidth = 1.5f;
constexpr Rect kRingRect{0, 0, 100, 40};
constexpr float kRingRadius = 8;

// The contours of a shape flattened at half a device pixel.
FlatPath flattened(Shape shape, float scale) {
  const float tol = 0.5f / scale;
  FlatPath path(tol);
  switch (shape) {
    case kCircle: {
      const float r = 10, d = 0.70710677f * r, t = 0.41421357f * r;
      path.move_to({r, 0});
      path.quad_to({r, t}, {d, d});
      path.quad_to({t, r}, {0, r});
      path.quad_to({-t, r}, {-d, d});
      path.quad_to({-r, t}, {-r, 0});
      path.quad_to({-r, -t}, {-d, -d});
      path.quad_to({-t, -r}, {0, -r});
      path.quad_to({t, -r}, {d, -d});
      path.quad_to({r, -t}, {r, 0});
      path.close();
      break;
    }
    case kHalfDisc: {
      const uint32_t n = half_disc_segments(scale, 10);
      path.move_to({0, -10});
      for (uint32_t u = 1; u <= n; ++u) {
        const float a = static_cast<float>(u) / n * 3.14159265f - 1.5707963f;
        path.line_to({10 * std::cos(a), 10 * std::sin(a)});
      }
      path.close();
      break;
    }
    case kRing: {
      const float hw = kRingWidth / 2;
      add_rounded_rect_path(path,
                            {kRingRect.left + hw, kRingRect.top + hw, kRingRect.right - hw, kRingRect.bottom - hw},
                            kRingRadius - hw);
      break;
    }
  }
  return path;
}

// The ring's two edges for GLU: the outer outline and the inner one.
FlatPath ring_edges(float scale) {
  FlatPath path(0.5f / scale);
  add_rounded_rect_path(path, kRingRect, kRingRadius);
  add_rounded_rect_path(path,
                        {kRingRect.left + kRingWidth, kRingRect.top + kRingWidth, kRingRect.right - kRingWidth,
                         kRingRect.bottom - kRingWidth},
                        kRingRadius - kRingWidth);
  return path;
}

void BM_TessellateOurs(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const float scale = static_cast<float>(state.range(1));
  const FlatPath path = flattened(shape, scale);
  size_t triangles = 0;
  for (auto _ : state) {
    auto mesh = shape == kRing ? stroke_closed(path, kRingWidth) : fill_convex(path);
    triangles = mesh->indices.size() / 3;
    benchmark::DoNotOptimize(mesh);
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}

struct GluOutput {
  std::vector<GLdouble> coords;  // stable storage for the vertices handed to GLU
  size_t vertices = 0;
};

void BM_TessellateGlu(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const float scale = static_cast<float>(state.range(1));
  const FlatPath path = shape == kRing ? ring_edges(scale) : flattened(shape, scale);
  GLUtesselator* tess = gluNewTess();
  GluOutput out;
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA,
                  reinterpret_cast<void (*)()>(+[](void*, void* data) { ++static_cast<GluOutput*>(data)->vertices; }));
  // An edge-flag callback makes GLU emit plain triangles only.
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<void (*)()>(+[](GLboolean, void*) {}));
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<void (*)()>(+[](GLenum, void*) {}));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<void (*)()>(+[](void*) {}));
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
  gluTessNormal(tess, 0, 0, 1);
  for (const auto& contour : path.contours()) {
    for (Vec2 p : contour) out.coords.insert(out.coords.end(), {p.x, p.y, 0});
  }
  size_t triangles = 0;
  for (auto _ : state) {
    out.vertices = 0;
    gluTessBeginPolygon(tess, &out);
    size_t at = 0;
    for (const auto& contour : path.contours()) {
      gluTessBeginContour(tess);
      for (size_t i = 0; i < contour.size(); ++i, at += 3) gluTessVertex(tess, &out.coords[at], &out.coords[at]);
      gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    triangles = out.vertices / 3;
  }
  gluDeleteTess(tess);
  state.counters["triangles"] = static_cast<double>(triangles);
}

void shapes_and_scales(benchmark::internal::Benchmark* b) {
  b->ArgNames({"shape", "scale"});
  for (int shape : {kRing, kCircle, kHalfDisc}) {
    for (int scale : {1, 2, 3}) b->Args({shape, scale});
  }
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_TessellateOurs)->Apply(shapes_and_scales);
BENCHMARK(BM_TessellateGlu)->Apply(shapes_and_scales);

}  // namespace
}  // namespace kgui
