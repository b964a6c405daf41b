#pragma once

// Building pieces of the game's panels (the editor's side panel, the camera settings, the settings content):
// rows and columns written as (gap; main size, cross align, main align), texts of the game's table, and the
// label row: a label followed by its control.
//
//   UiWidgetBox row = panel_flex(Dir::Row, 3, {FlexMainSize::NoSpace, FlexMainAlign::Start, FlexCrossAlign::Center},
//                                widgets(game_text(290), std::move(slider)));

#include <cstdint>
#include <utility>
#include <vector>

#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"

namespace knockrow::gui {

enum class Dir { Row, Column };

kgui::UiWidgetBox panel_flex(Dir dir, float gap, kgui::FlexProps flex, std::vector<kgui::UiWidgetBox> children);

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
