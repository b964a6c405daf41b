#pragma once

// Whether rectangles meet, for culling against a clip: each rectangle's ends are outside it, and an empty
// interval counts as the point at its start (a zero-size widget at the clip's left edge is in view, one at the
// right edge is not). A NaN bound makes intervals meet, so a broken rectangle is drawn rather than lost.

#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

// [a, b) against [c, d).
inline bool intervals_meet(float a, float b, float c, float d) {
  if (a == b) return c <= a && a < d;
  if (c == d) return a <= c && c < b;
  return !(c >= b) && !(a >= d);
}

inline bool rects_meet(const Rect& r, const Rect& clip) {
  return intervals_meet(r.left, r.right, clip.left, clip.right) &&
         intervals_meet(r.top, r.bottom, clip.top, clip.bottom);
}

}  // namespace kgui
