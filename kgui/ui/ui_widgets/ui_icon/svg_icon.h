#pragma once

// SvgIcon: the small stroke-style SVG icons of the toolkit and the game as square coverage masks.
//
//   std::vector<uint8_t> mask;
//   if (auto r = kgui::SvgIcon::parse(kgui::check_mark_svg(), 24, mask); !r) ...   // mask: 24 x 24 bytes
//
// The subset read: the root element (its name unchecked) with "width", "height" and "viewBox" (required),
// and "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin" as defaults for its paths; every direct
// `path` child ("d" required; "fill-rule", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin"),
// drawn in document order. Everything else (other attributes and elements, comments, colours) is skipped: the
// widget tints the mask when it draws. A listed attribute given twice is an error ("duplicate field `@d`"), so
// is a missing required one ("missing field `@viewBox`", "missing field `path`").
//
// Drawing: the scale is size / viewBox width on both axes, with no translation (the viewBox origin and height
// are read and ignored). A path is stroked when "stroke" or "stroke-width" is present on it or on the root
// (presence, not value: stroke="none" strokes), else filled ("evenodd" exactly selects even-odd). Stroke width
// defaults to 1 (a "%" after the number multiplies it by the viewBox width), caps butt/round/square, joins
// miter/round/bevel, miter limit 4. Paint is opaque and anti-aliased; the mask is the coverage, row by row.
//
// Sizes outside 1 to 8192 are refused before anything is allocated. On any error `out` is left empty.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kgui {

inline constexpr uint32_t kMaxSvgIconSize = 8192;

struct SvgIcon {
  static std::expected<void, std::string> parse(std::span<const uint8_t> document, uint32_t size,
                                                std::vector<uint8_t>& out);
  static std::expected<void, std::string> parse(std::string_view document, uint32_t size, std::vector<uint8_t>& out) {
    return parse(std::span(reinterpret_cast<const uint8_t*>(document.data()), document.size()), size, out);
  }
};

}  // namespace kgui
