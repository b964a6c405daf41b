#pragma once

// The filled rounded rectangle the benchmarks draw: `width` x `height` at the origin with corner radius
// `radius`, as a triangle strip of horizontal slices (a point on the left and right edge per slice), top arc
// then bottom arc, `arc_steps` slices per corner.

#include <vector>

#include "kgui/ui/ui_context/render_operations.h"

namespace kgui::testing {

std::vector<Vec2> rounded_box_strip(float width, float height, float radius, int arc_steps);

}  // namespace kgui::testing
