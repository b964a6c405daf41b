/*
 * Each resolution has a locked half that changes state and collects callbacks, and an unlocked
 * half that runs them. Answering a dialog resolves both of its cells under one hold of the
 * dialog's lock: shown to kNo whatever the choice, result to the choice. Afterwards shown's
 * listeners run first, then the closing is posted, then result's listeners run.
 */
#include "kgui/ui/ui_node/choice_cell.h"

#include "kgui/ui/ui_node/widget_call.h"

namespace kgui {
namespace {

// What a dismissal decided under the locks, done after they are released.
struct Dismissal {
  std::vector<ChoiceCell::Listener> shown_listeners;
  bool post_closing = false;
};

Dismissal dismiss_locked(ConfirmDialogState& dialog) {
  Dismissal d{dialog.shown.take_on_resolve(ChoiceCell::kNo), false};
  // The notifier, not the cell, decides the post, so a shown cell that was already resolved on its
  // own does not suppress the closing.
  if (!dialog.closed.is_set()) {
    dialog.closed.set_unit();
    d.post_closing = true;
  }
  return d;
}

void call_all(std::vector<ChoiceCell::Listener>& listeners, uint8_t value) {
  for (auto& l : listeners) l(value);
  listeners.clear();
}

void finish_dismissal(ConfirmDialogState& dialog, Dismissal& d) {
  call_all(d.shown_listeners, ChoiceCell::kNo);
  // The posted lambda holds its own reference to start_closing, so the closure outlives the dialog
  // state if need be.
  if (d.post_closing) {
    // Nobody waits for the answer: a dialog already gone has nothing to close.
    (void)post_widget_call<UiWidget>(
        dialog.node, [closing = dialog.start_closing](UiWidget& w, const WidgetCallArgs&) { (*closing)(w); });
  }
}

}  // namespace

void ChoiceCell::listen(Listener listener) {
  uint8_t value;
  {
    auto f = fields_.lock();
    if (f->state == kOpen) {
      // Added under the lock that take_on_resolve takes, so a listener is either in the list
      // handed out or sees the final value below.
      f->listeners.push_back(std::move(listener));
      return;
    }
    value = f->state;
  }
  listener(value);
}

std::vector<ChoiceCell::Listener> ChoiceCell::take_on_resolve(uint8_t value) {
  auto f = fields_.lock();
  if (f->state != kOpen) return {};
  f->state = value;
  return std::move(f->listeners);
}

void ChoiceCell::resolve_to(uint8_t value) {
  auto listeners = take_on_resolve(value);
  call_all(listeners, value);
}

void ChoiceCell::dismiss(ConfirmDialogState& dialog) {
  Dismissal d;
  {
    auto g = dialog.lock.lock();
    d = dismiss_locked(dialog);
  }
  finish_dismissal(dialog, d);
}

void ChoiceCell::resolve(ConfirmDialogState& dialog, bool choice) {
  Dismissal d;
  std::vector<Listener> result_listeners;
  uint8_t value = choice ? kYes : kNo;
  {
    auto g = dialog.lock.lock();
    d = dismiss_locked(dialog);
    result_listeners = dialog.result.take_on_resolve(value);
  }
  finish_dismissal(dialog, d);
  call_all(result_listeners, value);
}

}  // namespace kgui
