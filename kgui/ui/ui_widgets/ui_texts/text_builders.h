#pragma once

// Widget groups built around a label: the label-and-control rows of the game's settings popups.
//
//   UiWidgetBox row = labelled_control_row(LcText{301, {}}, Slider::new_boxed(std::move(props)));
//
// Every label here is a selectable TextRaw in the theme's text style.

#include "kgui/ui/ui_str.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {

// A row label: a row (gap 3, the whole main size, centred across) whose one child expands (flex 1) around a label
// of `text`, by default the toolkit's "View Settings".
UiWidgetBox row_label(UiStr text = LcText{299, {}});

// A settings row: the row label of `label`, then `control`, 6 apart, both at the row's top, the row no wider
// than they need.
UiWidgetBox labelled_control_row(UiStr label, UiWidgetBox control);

}  // namespace kgui
