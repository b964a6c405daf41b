/*
 * Holds the easing formulas; none of them clamps `t`, so limiting the result is left to the
 * caller.
 */
#include "kgui/ui/ui_physics/curves.h"

namespace kgui {

float CurveCubic::ease(float t) const { return t * t * t; }

float CurveReverse::ease(float t) const { return 1.0f - curve->ease(1.0f - t); }

const EasingFunc EaseInOutCubic{"EaseInOutCubic", [](double t) {
                                  if (t < 0.5) return 4.0 * t * t * t;
                                  // At 0.5 this gives 0.5, where 4t^3 also arrives.
                                  return (t - 1.0) * (2.0 * t - 2.0) * (2.0 * t - 2.0) + 1.0;
                                }};

}  // namespace kgui
