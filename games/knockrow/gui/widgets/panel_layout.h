#pragma once

// Building pieces of the game's pages and panels (the home page, its tiles, the play view, the editor's side
// panel, the camera settings, the settings content): rows and columns written as (gap; main size, cross
// align, main align), plain styled boxes, texts of the game's table, and the label row: a label followed by
// its control.
//
//   UiWidgetBox row = panel_flex(Dir::Row, 3, {FlexMainSize::NoSpace, FlexMainAlign::Start, FlexCrossAlign::Center},
//                                widgets(game_text(290), std::move(slider)));
//   UiWidgetBox box = plain_box({8, 8, 8, 8}, 8, ThemeColor::bg_lerp_fg(0.12f), tight_flex(Dir::Column, 3, lines));

#include <cstdint>
#include <utility>
#include <vector>

#include "kgui/ui/theme/theme_color.h"
#include "kgui/ui/ui_widget/ui_layout.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"

namespace knockrow::gui {

enum class Dir { Row, Column };

kgui::UiWidgetBox panel_flex(Dir dir, float gap, kgui::FlexProps flex, std::vector<kgui::UiWidgetBox> children);
// A row or a column of `children`, `gap` apart, no longer than they need, centred across.
kgui::UiWidgetBox tight_flex(Dir dir, float gap, std::vector<kgui::UiWidgetBox> children);
// A container's children as one owned list.
kgui::ListBox children_list(std::vector<kgui::UiWidgetBox> children);
// A styled box without border or shadow: `child` padded by `padding` on `bg`, all corners rounded by `radius`.
kgui::UiWidgetBox plain_box(kgui::BoxInsets padding, float radius, kgui::ThemeColor bg, kgui::UiWidgetBox child);

// The children of a container, in order.
template <class... W>
std::vector<kgui::UiWidgetBox> widgets(W&&... w) {
  std::vector<kgui::UiWidgetBox> out;
  (out.push_back(std::forward<W>(w)), ...);
  return out;
}

// A text of the game's (or the toolkit's) table.
kgui::UiWidgetBox game_text(uint32_t id);
// `child` taking the free main-axis space of its row or column.
kgui::UiWidgetBox grow(kgui::UiWidgetBox child);
// A row (3; NoSpace, Center, Start) of the text `label` then `controls`.
kgui::UiWidgetBox label_row(uint32_t label, std::vector<kgui::UiWidgetBox> controls);

}  // namespace knockrow::gui
