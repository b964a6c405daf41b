#pragma once

// The small boxes the dialog and pop-confirm builders assemble their frames from.
//
//   UiWidgetBox title = dialog_title_box(TextRaw::from_ui_str_boxed(std::string_view("Settings")));
//   UiWidgetBox row = flex_line(true, FlexMainAlign::End, 5, std::move(buttons));

#include <optional>
#include <vector>

#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"

namespace kgui {

// The title of a dialog: text at size 22 in a box padded 6, 4, 6, 4 (top, right, bottom, left).
UiWidgetBox dialog_title_box(UiWidgetBox title);
// `widget` in an undecorated box with `padding`.
UiWidgetBox dialog_content_box(UiWidgetBox widget, BoxInsets padding);
// The pop-confirm's question text: size 13, bold.
UiWidgetBox pop_confirm_piece(UiWidgetBox child);
// A frame in the default decoration around `child`, and where it was placed (nothing yet).
struct DialogFrameBox {
  UiWidgetBox box;
  std::optional<Rect> placed;
};
DialogFrameBox dialog_frame_box(UiWidgetBox child);
// An empty 8 x 8 box.
UiWidgetBox spacer_8x8();
// A row (`horizontal`) or column of `children` that takes only the room they need, stretched across, `margin`
// apart, aligned by `align` along the line.
UiWidgetBox flex_line(bool horizontal, FlexMainAlign align, float margin, std::vector<UiWidgetBox> children);

}  // namespace kgui
