#pragma once

// Insetting a box without turning it inside out, as decorated widgets do with their rectangles (a 1 x 1
// checkbox's box is its centre point; a button narrower than its border keeps a zero-width fill).
//
//   const Rect box = inset_collapsing(place.reactive, 1);
//   const Rect inner = rect_collapsing(r.left + pad.left, r.top + pad.top, r.right - pad.right, r.bottom - pad.bottom);

#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

// The rectangle from (x0, y0) to (x1, y1); on an axis where the first passes the second, both at their
// midpoint.
inline Rect rect_collapsing(float x0, float y0, float x1, float y1) {
  if (x0 > x1) x0 = x1 = (x0 + x1) * 0.5f;
  if (y0 > y1) y0 = y1 = (y0 + y1) * 0.5f;
  return Rect{x0, y0, x1, y1};
}

// `r` moved in by `by` on every side (out for a negative `by`); on an axis where the edges cross, both at
// their midpoint.
inline Rect inset_collapsing(Rect r, float by) {
  return rect_collapsing(r.left + by, r.top + by, r.right - by, r.bottom - by);
}

}  // namespace kgui
