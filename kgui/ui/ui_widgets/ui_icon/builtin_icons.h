#pragma once

// The icons the toolkit carries as SVG text: the game controller of the application icon and the checkbox's
// check mark (24 x 24 stroke icons, round caps and joins, stroke width 2), the dialog's close cross (a filled
// outline), and the application icon image made from the controller.
//
//   const kgui::IconImage& icon = kgui::app_icon_image();   // 256 x 256 RGBA, built on first use

#include <cstdint>
#include <string_view>
#include <vector>

namespace kgui {

std::string_view app_icon_svg();
std::string_view check_mark_svg();
// The text field's clear button: a filled diagonal cross (even-odd), arms 1.5 wide, from (5.47, 5.47) to
// (18.53, 18.53), in #0F172A.
std::string_view clear_cross_svg();
// A dialog's close cross: one filled outline, arms from (6, 6) to (18, 18) and from (18, 6) to (6, 18) of a
// 24 x 24 box, 1.5 wide with round ends.
std::string_view close_cross_svg();
// A select's drop-down chevron: the stroke M19.5 8.25 L12 15.75 L4.5 8.25 of a 24 x 24 box, 1.5 wide, round caps
// and joins (227 bytes).
std::string_view select_chevron_svg();

struct IconImage {
  uint32_t width = 0;
  std::vector<uint8_t> pixels;  // r, g, b, a per pixel, row by row
};

// White strokes on a slightly transparent blue square: each pixel lerps from (0, 0, 255, 236) to
// (255, 255, 255, 236) by the controller's coverage at 256 px. Built once, kept for the process.
const IconImage& app_icon_image();

}  // namespace kgui
