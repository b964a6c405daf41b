/*
 * Walks two quarter circles and emits a left and a right point per slice, so that neighbouring
 * slices join into one strip.
 */
#include "kgui/testing/rounded_box_strip.h"

#include <cmath>

namespace kgui::testing {

std::vector<Vec2> rounded_box_strip(float width, float height, float radius, int arc_steps) {
  std::vector<Vec2> out;
  auto slice = [&](float y, float inset) {
    out.push_back(Vec2{inset, y});
    out.push_back(Vec2{width - inset, y});
  };
  const float quarter = static_cast<float>(M_PI / 2);
  for (int i = 0; i <= arc_steps; ++i) {
    // The angle falls from 90 degrees to 0: with radius 10 the first slice has y 0 and inset 10,
    // the last y 10 and inset 0. Both ends count, giving arc_steps + 1 slices.
    const float a = quarter * static_cast<float>(arc_steps - i) / static_cast<float>(arc_steps);
    slice(radius - radius * std::sin(a), radius - radius * std::cos(a));
  }
  for (int i = 0; i <= arc_steps; ++i) {
    const float a = quarter * static_cast<float>(i) / static_cast<float>(arc_steps);
    slice(height - radius + radius * std::sin(a), radius - radius * std::cos(a));
  }
  return out;
}

}  // namespace kgui::testing
