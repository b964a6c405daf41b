#pragma once

// Awaitable dialogs: the standard dialog frame with a fixed button row, as a task that completes when the
// user has answered or the dialog has gone.
//
//   klib::Task<SaveChoice> ask = ask_save_changes(node, std::move(title), std::move(body));   // any thread
//   SaveChoice c = co_await std::move(ask);       // Cancel also for Escape and for a dialog never shown
//
// One pattern serves both: a shared FnDialogState holds the dialog's handle and a set-once answer; each
// button writes its answer and closes the dialog; a watcher task writes the dismissal answer when the dialog
// closes any other way (the first answer stands); the main task shows the dialog and waits for the answer.
// Dropping the returned task does not close the dialog.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "kgui/ui/ui_widgets/ui_dialogs/dialog_frame.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/task.h"

namespace kgui {

// A dialog's handle and its answer. Shared as FnDialogShared, whose TinyLock is taken for each button click
// and by the watcher.
template <class T>
struct FnDialogState {
  UiDialogRef dlg_ref;
  klib::DataNotifier<T> result;

  // Closes the dialog, then writes `value` unless an answer is already there. Call with the lock held.
  void close_with(T value) {
    dlg_ref.close();
    result.set(std::move(value));
  }
};
template <class T>
using FnDialogShared = std::shared_ptr<klib::TinyLock<FnDialogState<T>>>;

// Waits for the dialog of `state` to close, then answers `dismissed` unless a button answered first.
template <class T>
klib::Future<void> fn_dialog_close_watch(FnDialogShared<T> state, T dismissed) {
  klib::DataNotifier<> closed = state->lock()->dlg_ref.on_closed;
  co_await closed.wait();
  state->lock()->close_with(std::move(dismissed));
}

// The common set-up: the handle made in advance, the state, the watcher spawned.
template <class T>
std::pair<FnDialogShared<T>, DialogSpec> fn_dialog_state(T dismissed) {
  auto [ref, spec] = DialogSpec::new_spec();
  auto state = std::make_shared<klib::TinyLock<FnDialogState<T>>>(FnDialogState<T>{std::move(ref), {}});
  klib::AppRuntime::spawn(fn_dialog_close_watch<T>(state, dismissed));
  return {std::move(state), std::move(spec)};
}

// The main task's work: shows the dialog; none when no window took it, else the answer once given.
template <class T>
klib::Future<std::optional<T>> fn_dialog_show_and_wait(UiNode anchor, FnDialogShared<T> state, DialogOptions options,
                                                       DialogSpec spec) {
  UiDialogRef shown = show_dialog(DialogSpec::from_options(std::move(options), std::move(spec)), anchor);
  const bool attached = co_await shown.feedback.wait();
  if (!attached) co_return std::nullopt;
  klib::DataNotifier<T> result = state->lock()->result;
  T answer = co_await result.wait();
  co_return answer;
}

enum class SaveChoice : uint8_t { Save = 0, Discard = 1, Cancel = 2 };

// A dialog with one "Close" button: false when no window showed it, true once it has closed.
klib::Task<bool> show_close_dialog(UiNode anchor, UiWidgetBox title, UiWidgetBox content, DialogOptions options);
// The same with default options, the card in `color`, and Escape closing it.
klib::Task<bool> show_close_dialog_simple(UiNode anchor, ThemeColor color, UiWidgetBox title, UiWidgetBox content);
// Cancel, Discard or Save before leaving a changed scene; a dismissal or a dialog never shown is Cancel.
klib::Task<SaveChoice> ask_save_changes(UiNode anchor, UiWidgetBox title, UiWidgetBox content);

}  // namespace kgui
