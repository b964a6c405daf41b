#pragma once

// The corner and edge segments of a box: four r x r corner squares and the four edges between them, each with
// four per-side values (a texture's u0, t0, u1, t1 for a nine-slice shadow) built from a width d.
//
//   BoxSegments s = rounded_box_geometry({0, 0, 100, 40}, 10, ratio);
//   for (const BoxSegment& seg : s.view()) ...

#include <array>
#include <cstdint>
#include <span>

#include "kgui/ui/ui_context/render_operations.h"

namespace kgui {

struct BoxSegment {
  Rect rect;
  // Per side: left, top, right, bottom.
  float u0 = 0, t0 = 0, u1 = 0, t1 = 0;
  friend bool operator==(const BoxSegment&, const BoxSegment&) = default;
};

struct BoxSegments {
  uint32_t count = 0;
  std::array<BoxSegment, 8> items{};
  std::span<const BoxSegment> view() const { return std::span(items).first(count); }
};

// Corners top-left, top-right, bottom-right, bottom-left, then the top, right, bottom and left edges. With
// dp = max(d, 0) and dn = min(d, 0), a corner's values run from dn at the box's outer sides to dp at its inner
// ones (mirrored per corner), an edge's along its length stay d. Edges whose corners meet end at the box's
// centre; a box inverted on an axis starts its edges at that axis's centre.
BoxSegments rounded_box_geometry(Rect box, float r, float d);

}  // namespace kgui
