#include "kgui/ui/ui_geometry/rounded_box.h"

#include <algorithm>

namespace kgui {
namespace {

// The inner ends of the corner squares on one axis: a0 + r and a1 - r, meeting at the centre when they cross
// (or when the box is inverted on the axis).
std::pair<float, float> inner(float a0, float a1, float r) {
  const float lo = a0 + r, hi = a1 - r;
  if (a1 < a0 || lo > hi) {
    const float mid = (a0 + a1) / 2;
    return {mid, mid};
  }
  return {lo, hi};
}

Rect ordered(float x0, float y0, float x1, float y1) {
  return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

}  // namespace

BoxSegments rounded_box_geometry(Rect b, float r, float d) {
  const float dp = d >= 0 ? d : 0, dn = d < 0 ? d : 0;
  const auto [xl, xr] = inner(b.left, b.right, r);
  const auto [yt, yb] = inner(b.top, b.bottom, r);
  BoxSegments s;
  s.count = 8;
  s.items = {{
      {ordered(b.left, b.top, b.left + r, b.top + r), dn, dn, dp, dp},
      {ordered(b.right - r, b.top, b.right, b.top + r), dp, dn, dn, dp},
      {ordered(b.right - r, b.bottom - r, b.right, b.bottom), dp, dp, dn, dn},
      {ordered(b.left, b.bottom - r, b.left + r, b.bottom), dn, dp, dp, dn},
      {{xl, b.top, xr, b.top + r}, d, dn, d, dp},
      {{b.right - r, yt, b.right, yb}, dp, d, dn, d},
      {{xl, b.bottom - r, xr, b.bottom}, d, dp, d, dn},
      {{b.left, yt, b.left + r, yb}, dn, d, dp, d},
  }};
  return s;
}

}  // namespace kgui
