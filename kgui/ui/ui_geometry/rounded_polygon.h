#pragma once

// Filled half discs: the rounded ends of a slider's progress fill.
//
//   std::vector<Vec2> right_end = rounded_polygon_outline(false, scale, 10);  // triangle list about (0, 0)

#include <vector>

#include "kgui/ui/ui_context/render_operations.h"

namespace kgui {

// The half disc of `radius` about (0, 0): its left half when `left`, else its right half, from (0, -radius)
// round to (0, radius) in 12 to 60 chords each within half a device pixel of the circle (a radius of 0 or
// below counts as 0.0001 for the chord count). A triangle list.
std::vector<Vec2> rounded_polygon_outline(bool left, float scale, float radius);

// The number of chords rounded_polygon_outline uses.
uint32_t half_disc_segments(float scale, float radius);

}  // namespace kgui
