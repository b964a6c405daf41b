#pragma once

// Two small rectangle rules that decorated widgets share: insetting a box without turning it inside out, and
// the clip test that decides whether a widget records anything at all.
//
//   const Rect box = inset_collapsing(place.reactive, 1);   // a 1 x 1 widget: the box is its centre point
//   if (!meets_clip(box, ctx.current_clip())) return;

#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

// `r` moved in by `by` on every side; on an axis where that crosses over, both edges at the midpoint.
inline Rect inset_collapsing(Rect r, float by) {
  r = Rect{r.left + by, r.top + by, r.right - by, r.bottom - by};
  if (r.left > r.right) r.left = r.right = (r.left + r.right) * 0.5f;
  if (r.top > r.bottom) r.top = r.bottom = (r.top + r.bottom) * 0.5f;
  return r;
}

// Whether [lo, hi) meets [clo, chi); an empty extent meets it when its single point lies inside.
inline bool extent_meets(float lo, float hi, float clo, float chi) {
  if (lo == hi) return clo <= lo && lo < chi;
  return lo < chi && clo < hi;
}

// Whether `r` meets `clip` on both axes.
inline bool meets_clip(const Rect& r, const Rect& clip) {
  return extent_meets(r.left, r.right, clip.left, clip.right) && extent_meets(r.top, r.bottom, clip.top, clip.bottom);
}

}  // namespace kgui
