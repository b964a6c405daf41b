#pragma once

// The polygon tessellator of the toolkit's shapes: paths of lines and quadratic and cubic Bézier segments,
// flattened to a tolerance, filled (convex contours, by fans) or stroked (closed contours, miter joins) into
// indexed triangles, and the conversion of those into the plain triangle lists the recorder draws.
//
//   FlatPath path(0.5f / scale);                 // half a device pixel
//   path.move_to({0, 0}); path.cubic_to(c1, c2, p); path.close();
//   std::vector<Vec2> triangles = triangle_list(fill_convex(path));
//
// Callers rely only on the covered area: how the area is split into triangles is the tessellator's. Indices
// are 16-bit; a mesh that needs more vertices is an error, which triangle_list treats as a broken invariant.
// Pure functions, any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "kgui/ui/ui_context/render_operations.h"

namespace kgui {

class FlatPath {
 public:
  explicit FlatPath(float tolerance) : tolerance_(tolerance) {}

  // Starts a contour (closing none: an unclosed contour is stroked as if closed).
  void move_to(Vec2 p);
  void line_to(Vec2 p);
  void quad_to(Vec2 c, Vec2 p);
  void cubic_to(Vec2 c1, Vec2 c2, Vec2 p);
  void close();

  // The flattened contours, repeated points dropped.
  const std::vector<std::vector<Vec2>>& contours() const { return contours_; }

 private:
  void add(Vec2 p);
  float tolerance_;
  std::vector<std::vector<Vec2>> contours_;
};

struct Mesh {
  std::vector<Vec2> vertices;
  std::vector<uint16_t> indices;
};

struct TessError {
  std::string message;
};

// Each contour as a fan from its first point: exact for convex contours.
std::expected<Mesh, TessError> fill_convex(const FlatPath& path);
// Each contour as a closed ring of `width`, miter joins up to `miter_limit` (the miter's length over the
// width), bevelled beyond it.
std::expected<Mesh, TessError> stroke_closed(const FlatPath& path, float width, float miter_limit = 4);

// The mesh as a triangle list, one point per index. An error stops the program.
std::vector<Vec2> triangle_list(const std::expected<Mesh, TessError>& mesh);

}  // namespace kgui
