/*
 * Shows ready-made question dialogs and hands the answer back as a task. A show function gets a
 * shared state and a spec from fn_dialog_state, gives the state to its buttons and to a coroutine,
 * and spawns the coroutine, which shows the dialog and waits. A pressed button closes the dialog
 * with its value through that state, and the coroutine turns the optional result into the caller's
 * type.
 */
#include "kgui/ui/ui_widgets/ui_dialogs/fn_dialogs.h"

#include <utility>
#include <vector>

#include "kgui/localization/toolkit_text_ids.h"
#include "kgui/ui/ui_widgets/ui_buttons/styled_buttons.h"
#include "kgui/ui/ui_widgets/ui_dialogs/dialog_pieces.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace kgui {
namespace {

constexpr uint32_t kCloseText = 56;
constexpr uint32_t kDiscardText = 13;
constexpr uint32_t kSaveText = 40;
// The save question's answer for a dismissal.
constexpr uint8_t kDismissed = 3;

// A button of `Style` that answers `value` and closes the dialog.
template <class Style, class T>
UiWidgetBox answer_button(uint32_t text, FnDialogShared<T> state, T value) {
  return NamedButton<Style>::make(TextRaw::from_tr_id_boxed(text),
                                  [state = std::move(state), value] { state->lock()->close_with(value); })
      .boxed();
}

UiWidgetBox button_row(std::vector<UiWidgetBox> buttons) {
  return flex_line(true, FlexMainAlign::End, 5, std::move(buttons));
}

// Takes its arguments by value: the coroutine runs on after its caller has returned, when
// references would dangle.
klib::Future<bool> close_dialog_task(UiNode anchor, FnDialogShared<bool> state, DialogOptions options,
                                     DialogSpec spec) {
  std::optional<bool> answer =
      co_await fn_dialog_show_and_wait(std::move(anchor), std::move(state), std::move(options), std::move(spec));
  // Only the presence of an answer counts: an answer of false gives true as well.
  co_return answer.has_value();
}

klib::Future<SaveChoice> save_question_task(UiNode anchor, FnDialogShared<uint8_t> state, DialogOptions options,
                                            DialogSpec spec) {
  std::optional<uint8_t> answer =
      co_await fn_dialog_show_and_wait(std::move(anchor), std::move(state), std::move(options), std::move(spec));
  // No answer and a dismissal both count as Cancel, so nothing is saved or discarded without a
  // button press.
  if (!answer || *answer == kDismissed) co_return SaveChoice::Cancel;
  co_return static_cast<SaveChoice>(*answer);
}

}  // namespace

klib::Task<bool> show_close_dialog(UiNode anchor, UiWidgetBox title, UiWidgetBox content, DialogOptions options) {
  auto [state, spec] = fn_dialog_state<bool>(false);
  std::vector<UiWidgetBox> row;
  row.push_back(answer_button<PlainStyle>(kCloseText, state, true));
  // Replaces buttons, title and content in the caller's options; other fields, such as on_close,
  // stay.
  options.buttons = button_row(std::move(row));
  options.title = std::move(title);
  options.content = std::move(content);
  return klib::AppRuntime::spawn(
      close_dialog_task(std::move(anchor), std::move(state), std::move(options), std::move(spec)));
}

klib::Task<bool> show_close_dialog_simple(UiNode anchor, ThemeColor color, UiWidgetBox title, UiWidgetBox content) {
  DialogOptions options;
  options.color = color;
  // Without an on_close, Escape and mask taps would do nothing.
  options.on_close = [](const UiDialogRef& ref) { ref.close(); };
  return show_close_dialog(std::move(anchor), std::move(title), std::move(content), std::move(options));
}

klib::Task<SaveChoice> ask_save_changes(UiNode anchor, UiWidgetBox title, UiWidgetBox content) {
  // Held as uint8_t, not SaveChoice, so that the state has room for kDismissed.
  auto [state, spec] = fn_dialog_state<uint8_t>(kDismissed);
  std::vector<UiWidgetBox> row;
  row.push_back(answer_button<PlainStyle>(kCancelText, state, static_cast<uint8_t>(SaveChoice::Cancel)));
  row.push_back(answer_button<PlainStyle>(kDiscardText, state, static_cast<uint8_t>(SaveChoice::Discard)));
  row.push_back(answer_button<PrimaryStyle>(kSaveText, state, static_cast<uint8_t>(SaveChoice::Save)));
  DialogOptions options;
  options.buttons = button_row(std::move(row));
  options.on_close = [](const UiDialogRef& ref) { ref.close(); };
  options.title = std::move(title);
  options.content = std::move(content);
  return klib::AppRuntime::spawn(
      save_question_task(std::move(anchor), std::move(state), std::move(options), std::move(spec)));
}

}  // namespace kgui
