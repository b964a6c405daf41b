#pragma once

// The home view's own icons, 24 x 24 SVG documents drawn as masks in one colour: the tile's play (a filled
// triangle), edit (a pencil), duplicate (two overlapping squares) and delete (a bin), and the new-scene
// tile's plus sign. Stroke icons use width 2 with round caps and joins.
//
//   UiWidgetBox icon = UiWidgetBox::make<kgui::Icon>(kgui::IconProps{.size = 18, .icon =
//   kgui::IconSvg::of_static(play_icon_svg())});

#include <string_view>

namespace knockrow::gui {

std::string_view play_icon_svg();
std::string_view pencil_icon_svg();
std::string_view duplicate_icon_svg();
std::string_view bin_icon_svg();
std::string_view plus_icon_svg();

}  // namespace knockrow::gui
