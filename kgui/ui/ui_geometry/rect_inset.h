#pragma once

// Insetting a box without turning it inside out, as decorated widgets do with their rectangles (a 1 x 1
// checkbox's box is its centre point; a button narrower than its border keeps a zero-width fill).
//
//   const Rect box = inset_collapsing(place.reactive, 1);

#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

// `r` moved in by `by` on every side (out for a negative `by`); on an axis where the edges cross, both at
// their midpoint.
inline Rect inset_collapsing(Rect r, float by) {
  r = Rect{r.left + by, r.top + by, r.right - by, r.bottom - by};
  if (r.left > r.right) r.left = r.right = (r.left + r.right) * 0.5f;
  if (r.top > r.bottom) r.top = r.bottom = (r.top + r.bottom) * 0.5f;
  return r;
}

}  // namespace kgui
