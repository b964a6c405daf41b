/*
 * Wraps the toolkit's containers and boxes into short builder functions that return owned widgets.
 * Children come in as a vector, are moved by children_list into one heap-held list and end up in
 * the row or column that panel_flex makes; tight_flex and label_row are narrower forms of it.
 */
#include "games/knockrow/gui/widgets/panel_layout.h"

#include <memory>

#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace knockrow::gui {

kgui::UiWidgetBox panel_flex(Dir dir, float gap, kgui::FlexProps flex, std::vector<kgui::UiWidgetBox> children) {
  const kgui::FlexSettings settings{.flex = flex, .ch_margin = gap};
  // Rows and columns are separate widget types with their own Props, so the shared settings are
  // built once above and just the type is chosen here.
  if (dir == Dir::Row) {
    return kgui::UiWidgetBox::make<kgui::FlexRow>(kgui::FlexRow::Props{settings, children_list(std::move(children))});
  }
  return kgui::UiWidgetBox::make<kgui::FlexColumn>(
      kgui::FlexColumn::Props{settings, children_list(std::move(children))});
}

kgui::UiWidgetBox tight_flex(Dir dir, float gap, std::vector<kgui::UiWidgetBox> children) {
  return panel_flex(dir, gap, {kgui::FlexMainSize::NoSpace, kgui::FlexMainAlign::Start, kgui::FlexCrossAlign::Center},
                    std::move(children));
}

kgui::ListBox children_list(std::vector<kgui::UiWidgetBox> children) {
  auto list = std::make_unique<kgui::VecChildren<kgui::UiWidgetBox>>();
  list->items = std::move(children);
  return kgui::ListBox(std::move(list));
}

kgui::UiWidgetBox plain_box(kgui::BoxInsets padding, float radius, kgui::ThemeColor bg, kgui::UiWidgetBox child) {
  kgui::StyledBoxRawProps p;
  p.padding = padding;
  p.style.radius = {radius, radius, radius, radius};
  // With width 0 the border colour has no effect.
  p.style.border = {kgui::ThemeColor::val({}), 0};
  p.style.bg = bg;
  p.child = std::move(child);
  return kgui::UiWidgetBox::make<kgui::StyledBoxRaw>(std::move(p));
}

kgui::UiWidgetBox game_text(uint32_t id) { return kgui::TextRaw::from_ui_str_boxed(kgui::LcText{id, {}}); }

kgui::UiWidgetBox grow(kgui::UiWidgetBox child) {
  // Expands horizontally, with flex weight 1, so several grown children of one row share its free
  // space equally.
  return kgui::UiWidgetBox::make<kgui::Expand>(
      kgui::ExpandProps{.expand = kgui::Axes::HORIZONTAL, .flex = 1, .child = std::move(child)});
}

kgui::UiWidgetBox label_row(uint32_t label, std::vector<kgui::UiWidgetBox> controls) {
  std::vector<kgui::UiWidgetBox> row;
  // The label goes in first; with no controls the row is the label alone.
  row.push_back(game_text(label));
  for (auto& c : controls) row.push_back(std::move(c));
  return tight_flex(Dir::Row, 3, std::move(row));
}

}  // namespace knockrow::gui
