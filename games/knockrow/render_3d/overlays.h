#pragma once

// The vertices of the overlays drawn over the ground: curve-line ribbons and trigger-marker triangles.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "games/knockrow/render_3d/render_types.h"

namespace knockrow {

inline constexpr uint32_t kCurveLineVertexCap = 8192;
inline constexpr uint32_t kTriggerVertexCap = 768;  // 256 triangles
// Half the width of a ribbon, in metres; the line is drawn inside it.
inline constexpr float kRibbonHalfWidth = 0.02f;

struct CurveLineMesh {
  std::vector<CurveLineVertex> vertices;              // at most kCurveLineVertexCap
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // each line's first and end vertex, a triangle strip
};

// Two vertices per point, 0.02 to either side of the line's direction there. Lines of fewer than 2
// points add nothing; vertices beyond the cap are dropped, and with them the lines they belong to.
CurveLineMesh curve_line_mesh(std::span<const CurveLine> lines);

// Three vertices per marker, for the first 256 markers.
std::vector<TriggerVertex> trigger_vertices(std::span<const TriggerMarker> markers);

}  // namespace knockrow
