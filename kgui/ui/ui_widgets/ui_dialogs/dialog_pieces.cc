/*
 * Builds the small widget trees from which dialog and pop-confirm frames are put together. The
 * builders take over the widgets passed in, wrap them and return the new box, and keep no state
 * between calls. Text styling is not set on the child itself: it is handed down through a
 * ThemeBox, so it reaches whatever text below reads its style from the context's theme.
 */
#include "kgui/ui/ui_widgets/ui_dialogs/dialog_pieces.h"

#include <memory>
#include <utility>

#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/theme_box.h"

namespace kgui {
namespace {

// `child` under a copy of the current theme whose text style `edit` changes.
template <class Edit>
UiWidgetBox with_text_style(Edit edit, UiWidgetBox child) {
  return ThemeBox::new_boxed(
      [edit](UiContextMeta& meta) {
        // A copy, so the edit goes only into the theme provided below and the one found in `meta`
        // stays as it was.
        UiTheme t = meta.get<UiTheme>();
        edit(t.text);
        meta.provide(std::move(t));
      },
      std::move(child));
}

}  // namespace

UiWidgetBox dialog_title_box(UiWidgetBox title) {
  return with_text_style([](TextStyle& s) { s.font_size = 22.0f; },
                         StyledBoxRaw::padded(BoxInsets{6, 4, 6, 4}, std::move(title)));
}

UiWidgetBox dialog_content_box(UiWidgetBox widget, BoxInsets padding) {
  return StyledBoxRaw::padded(padding, std::move(widget));
}

UiWidgetBox pop_confirm_piece(UiWidgetBox child) {
  return with_text_style(
      [](TextStyle& s) {
        s.font_size = 13.0f;
        s.font_weight = FontWeight::Bold;
      },
      std::move(child));
}

DialogFrameBox dialog_frame_box(UiWidgetBox child) {
  return DialogFrameBox{StyledBoxRaw::new_boxed(StyledBoxRawProps{.child = std::move(child)}), std::nullopt};
}

UiWidgetBox spacer_8x8() { return UiWidgetBox::make<SizedBoxRaw>(SizedBoxRawProps{Size{8, 8}, {}}); }

UiWidgetBox flex_line(bool horizontal, FlexMainAlign align, float margin, std::vector<UiWidgetBox> children) {
  auto list = std::make_unique<VecChildren<UiWidgetBox>>();
  list->items = std::move(children);
  const FlexSettings s{false, FlexProps{FlexMainSize::NoSpace, align, FlexCrossAlign::Stretch}, margin};
  // Row and column are separate widget types, so the direction is fixed once the line is built.
  if (horizontal) return UiWidgetBox::make<FlexRow>(FlexRow::Props{s, ListBox(std::move(list))});
  return UiWidgetBox::make<FlexColumn>(FlexColumn::Props{s, ListBox(std::move(list))});
}

}  // namespace kgui
