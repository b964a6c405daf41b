#pragma once

// ChoiceCell: a yes/no answer that resolves once and tells its listeners; and the shared state of a confirm
// dialog built on two of them.
//
//   auto dialog = std::make_shared<kgui::ConfirmDialogState>(dialog_node, [](UiWidget& w) { start_closing(w); });
//   dialog->result.listen([](uint8_t answer) { ... });       // 1 yes, 0 no
//   kgui::ChoiceCell::resolve(*dialog, true);                // the confirm button (main thread)
//
// Resolution is final: a second resolve keeps the first value and calls nobody. Listeners are called once,
// in the order they were added, on the resolving thread, after every lock is released, so a listener may
// read or resolve the dialog again.
//
// Locks: the dialog state's lock is taken first, then a cell's own; neither is held while listeners run or
// while the closing is posted.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/utils/notifier/data_notifier.h"

namespace kgui {

struct ConfirmDialogState;

class ChoiceCell {
 public:
  static constexpr uint8_t kNo = 0;
  static constexpr uint8_t kYes = 1;
  static constexpr uint8_t kOpen = 2;
  using Listener = std::move_only_function<void(uint8_t)>;

  uint8_t state() const { return fields_.lock()->state; }
  // Adds a listener; when the cell is already resolved it is called at once with the value.
  void listen(Listener listener);
  // Resolves an open cell to `value` and returns its listeners for the caller to call; nothing when resolved.
  [[nodiscard]] std::vector<Listener> take_on_resolve(uint8_t value);
  // Resolves and calls the listeners.
  void resolve_to(uint8_t value);

  // The dialog goes away: `shown` resolves to 0 and, the first time, the dialog's closing is posted.
  static void dismiss(ConfirmDialogState& dialog);
  // The user answered: dismiss, then `result` resolves to 1 (yes) or 0 (no).
  static void resolve(ConfirmDialogState& dialog, bool choice);

 private:
  struct Fields {
    uint8_t state = kOpen;
    std::vector<Listener> listeners;
  };
  mutable klib::TinyLock<Fields> fields_;
};

struct ConfirmDialogState {
  using StartClosing = std::move_only_function<void(UiWidget&)>;
  ConfirmDialogState(UiNode node, StartClosing start_closing)
      : node(std::move(node)), start_closing(std::make_shared<StartClosing>(std::move(start_closing))) {}

  ChoiceCell shown;   // resolves to 0 when the dialog goes away
  ChoiceCell result;  // the user's answer
  klib::DataNotifier<> closed;
  UiNode node;
  // The dialog widget's own closing, run on it by the posted widget call.
  std::shared_ptr<StartClosing> start_closing;
  // Makes dismiss-then-resolve one step against other resolvers; taken before a cell's lock.
  klib::TinyLock<std::monostate> lock;
};

}  // namespace kgui
