/*
 * Builds the rows by giving flex_of a first child and wrapping the result in a box. A labelled row
 * puts a whole label row in as that first child, then reaches back into the boxed flex to append
 * the control.
 */
#include "kgui/ui/ui_widgets/ui_texts/text_builders.h"

#include <utility>

#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace kgui {
namespace {

template <class Flex>
UiWidgetBox flex_of(FlexSettings settings, UiWidgetBox first) {
  return UiWidgetBox::make<Flex>(typename Flex::Props{settings, UiWidgetListPair<UiWidgetBox>(std::move(first))});
}

constexpr FlexSettings kLabelFlex{.flex = {FlexMainSize::Max, FlexMainAlign::Start, FlexCrossAlign::Center},
                                  .ch_margin = 3};

}  // namespace

UiWidgetBox row_label(UiStr text) {
  UiWidgetBox label = TextRaw::from_ui_str_boxed(std::move(text));
  return flex_of<FlexRowPair>(kLabelFlex, UiWidgetBox::make<Expand>(ExpandProps{.flex = 1, .child = std::move(label)}));
}

UiWidgetBox labelled_control_row(UiStr label, UiWidgetBox control) {
  UiWidgetBox row = flex_of<FlexRowPair>(
      {.flex = {FlexMainSize::NoSpace, FlexMainAlign::Start, FlexCrossAlign::Start}, .ch_margin = 6},
      row_label(std::move(label)));
  // The downcast result is used unchecked, which holds because flex_of built this box as a
  // FlexRowPair just above. Change both type arguments together.
  row.held().as_any().downcast<FlexRowPair>()->props.children.rest.items.push_back(std::move(control));
  return row;
}

}  // namespace kgui
