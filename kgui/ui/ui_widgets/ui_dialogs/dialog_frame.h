#pragma once

// The toolkit's dialog frame: a card with an optional title, the content and an optional row of buttons,
// stacked, sized from the window width, centred, optionally with a round close button beside the card, shown
// in a Dialog.
//
//   auto [ref, spec] = DialogSpec::new_spec();       // the handle exists before the dialog does
//   DialogOptions o;
//   o.title = TextRaw::from_ui_str_boxed(std::string_view("Settings"));
//   o.on_close = [](const UiDialogRef& r) { r.close(); };
//   show_dialog(DialogSpec::from_options(std::move(o), std::move(spec)), anchor);   // any thread
//
// Building runs on the calling thread; nothing touches a window until the dialog's push is handled on the
// main thread. The close button and the dialog's own close requests share one `on_close`, locked for each
// call, so they never run it at the same time.

#include <optional>
#include <utility>

#include "kgui/ui/ui_widgets/ui_dialogs/dialog.h"

namespace kgui {

enum class DialogWidthRule : uint8_t {
  Narrow = 0,   // at least 240, or half the available width
  Wide = 1,     // at least 480, or the available width divided by 1.3
  Content = 2,  // the content's own width
};

struct DialogOptions {
  std::optional<UiWidgetBox> buttons;
  DialogOnClose on_close;
  UiWidgetBox title;    // an EmptyBox when none is given
  UiWidgetBox content;  // an EmptyBox when none is given
  std::optional<ThemeColor> color;
  bool mask_close = false;
  bool no_scroll = false;
  bool animation = true;
  bool from_trigger = true;
  bool close_btn = false;
};

struct DialogSpec {
  BoxInsets card_padding{6, 6, 6, 6};
  BoxInsets content_padding{3, 3, 3, 3};  // all zero: no padding box
  std::optional<UiWidgetBox> title;
  std::optional<UiWidgetBox> content;
  std::optional<UiWidgetBox> buttons;
  DialogOnClose on_close;
  UiNode node;                                       // empty: a new node
  std::optional<klib::DataNotifier<bool>> feedback;  // none: a new one
  std::optional<klib::DataNotifier<>> on_closed;     // none: a new one
  std::optional<ThemeColor> color;
  DialogWidthRule width_rule = DialogWidthRule::Wide;
  bool mask_close = true;
  bool animation = true;
  bool fixed_size = false;
  bool from_trigger = true;
  bool no_scroll = false;
  bool close_btn = false;

  // A handle and a spec that share its node and notifiers.
  static std::pair<UiDialogRef, DialogSpec> new_spec();
  // `base` with the options' title, content (each padded), buttons (when given), close handler, colour and
  // switches.
  static DialogSpec from_options(DialogOptions options, DialogSpec base);
};

// Builds the frame from the inside out and shows it anchored at `anchor` (any thread).
UiDialogRef show_dialog(DialogSpec spec, const UiNode& anchor);
// `content` centred in a padded safe area, shown as a dialog; with `on_close`, a close button beside it.
UiDialogRef show_bare_dialog(UiWidgetBox content, DialogProps settings, const UiNode& anchor);
// `widget` alone in a dialog (no frame, no mask close): Escape closes it.
UiDialogRef show_widget_dialog(UiWidgetBox widget, const UiNode& anchor);

}  // namespace kgui
