#pragma once

// SVG 1.1 path data ("M12 5h3.5a5 5 0 0 1 0 10z") as absolute segments: moves, lines, quadratic and cubic
// curves and closes. Relative commands, horizontal and vertical lines, smooth curves (S, T) and elliptical arcs
// come out in those five kinds (an arc as one cubic per quarter turn at most; a zero radius as a line).
//
//   auto segs = kgui::parse_svg_path_data("M5 12l5 5l10 -10");   // Move(5,12) Line(10,17) Line(20,7)
//
// Errors name the byte offset and what was expected there.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kgui {

struct SvgPoint {
  float x = 0, y = 0;
  bool operator==(const SvgPoint&) const = default;
};

struct SvgSegment {
  enum class Kind : uint8_t { Move, Line, Quad, Cubic, Close };
  Kind kind = Kind::Move;
  // Move, Line: p[0]; Quad: control p[0], end p[1]; Cubic: controls p[0], p[1], end p[2].
  std::array<SvgPoint, 3> p{};
  bool operator==(const SvgSegment&) const = default;
};

std::expected<std::vector<SvgSegment>, std::string> parse_svg_path_data(std::string_view d);

}  // namespace kgui
