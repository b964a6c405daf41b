#pragma once

// Points of rectangles with one corner radius for all four corners, in logical units (y down).
//
//   std::vector<Vec2> fill;
//   rounded_rect_outline({0, 0, 100, 40}, ctx.meta, fill, 4);      // a triangle strip, appended
//   std::vector<Vec2> ring;
//   rounded_rect_stroke({0, 0, 100, 40}, ring, 4, 1, 0.5f / scale);  // a triangle list, replacing
//
// Callers keep the results and build them again only when the size, radius, line width or scale changes.
// Pure functions.

#include <vector>

#include "kgui/ui/ui_context/render_operations.h"
#include "kgui/ui/ui_geometry/common.h"

namespace kgui {

class UiContextMeta;

// Appends the filled shape as a strip of vertical slices half a device pixel apart: 8 n points, n the slices
// of one eighth of a corner's circle, or the four corners for radius 0. The radius is clamped to half the
// shorter side (NaN: that half).
void rounded_rect_outline(Rect rect, const UiContextMeta& meta, std::vector<Vec2>& out, float radius);
void rounded_rect_outline(Rect rect, float scale, std::vector<Vec2>& out, float radius);

// Appends the vertical slices of a rounded rectangle whose corner circles are centred on x = cl, cr and
// y = ct, cb: for each sample j of one eighth of the circle, (a[j], b[j]) with a^2 + b^2 = r^2, a rising from 0.
// 8 n points of a triangle strip, left to right. The shared body of the rounded fills (the outline above, the
// scroll bar's thumb), which differ only in how densely they sample the circle.
void append_rounded_slices(float cl, float cr, float ct, float cb, const std::vector<float>& a,
                           const std::vector<float>& b, std::vector<Vec2>& out);

// The closed path along the given edges, its corners rounded by r with cubic arcs (a plain rectangle for
// r <= 0), starting at (left, top + r).
void add_rounded_rect_path(FlatPath& path, Rect edges, float r);

// Replaces `out` by the triangles of a border ring `line_width` wide inside `rect`, its outer corners rounded
// by `radius`, curves flattened to `tolerance`.
void rounded_rect_stroke(Rect rect, std::vector<Vec2>& out, float radius, float line_width, float tolerance);

}  // namespace kgui
