#pragma once

// Widget calls from async work: run a closure on one widget on the main thread and learn whether it ran.
//
//   auto cell = kgui::post_widget_call<TextField>(field_node, [](TextField& f, const WidgetCallArgs&) {
//     f.mark_dirty();
//   });
//   uint8_t state = co_await kgui::wait_widget_call(cell);   // 1: ran on its widget, 0: the widget was gone
//
// The closure travels with AppEvent 4 (RunOnWidget). It finds the widget, narrows it to the type it was
// written for (another type is a broken invariant and fatal), does its work and completes the cell. When the
// node is no longer in a window, or the event is dropped unrun (the loop ended), the cell completes with 0 and
// the work does not run, so a waiter never hangs.
//
// A poster that does not need the answer simply drops the cell.
//
// Lifetime: the cell is shared by the poster and the posted closure; it lives until both let it go.
// Locks: every field is read and written under the cell's TinyLock; the waker is woken after release.

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "kgui/app_event/app_event.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "klib/macros/fatal.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/poll.h"

namespace kgui {

class WidgetCallCell {
 public:
  static constexpr uint8_t kGone = 0;
  static constexpr uint8_t kRan = 1;
  static constexpr uint8_t kPending = 2;

  uint8_t state() const { return fields_.lock()->state; }
  // Stores 1 (`ran`) or 0 once; later completions change nothing. Wakes the waiter after releasing the lock.
  void complete(bool ran);
  // Ready with the state once it is no longer pending; else keeps `w` (the latest poller's) and waits.
  klib::Poll<uint8_t> poll(const klib::Waker& w);

 private:
  struct Fields {
    uint8_t state = kPending;
    std::optional<klib::Waker> waker;
  };
  mutable klib::TinyLock<Fields> fields_;
};

// The future of a widget call's answer; keeps the cell alive.
class WidgetCallWait {
 public:
  explicit WidgetCallWait(std::shared_ptr<WidgetCallCell> cell) : cell_(std::move(cell)) {}
  klib::Poll<uint8_t> poll(const klib::Waker& w) { return cell_->poll(w); }

 private:
  std::shared_ptr<WidgetCallCell> cell_;
};

inline WidgetCallWait wait_widget_call(std::shared_ptr<WidgetCallCell> cell) { return WidgetCallWait(std::move(cell)); }

namespace detail {
// The closure's share of the cell: completes it with 0 when the closure is dropped without completing it.
class WidgetCallShare {
 public:
  explicit WidgetCallShare(std::shared_ptr<WidgetCallCell> cell) : cell_(std::move(cell)) {}
  WidgetCallShare(WidgetCallShare&&) noexcept = default;
  WidgetCallShare& operator=(WidgetCallShare&&) = delete;
  ~WidgetCallShare() {
    if (cell_) cell_->complete(false);
  }
  void complete(bool ran) { std::exchange(cell_, nullptr)->complete(ran); }

 private:
  std::shared_ptr<WidgetCallCell> cell_;
};
}  // namespace detail

// Posts `work(W&, args)` to run on the widget of `node`; see the file comment.
template <class W, class F>
std::shared_ptr<WidgetCallCell> post_widget_call(const UiNode& node, F work) {
  auto cell = std::make_shared<WidgetCallCell>();
  post_app_event(ev::RunOnWidget{
      std::make_shared<UiNode>(node),
      [share = detail::WidgetCallShare(cell), work = std::move(work)](const WidgetCallArgs* args) mutable {
        if (!args) {
          share.complete(false);
          return;
        }
        if constexpr (std::is_same_v<W, UiWidget>) {
          work(args->widget, *args);
        } else {
          W* widget = args->widget.as_any().template downcast<W>();
          if (!widget) klib::fatal("called `Option::unwrap()` on a `None` value");
          work(*widget, *args);
        }
        share.complete(true);
      }});
  return cell;
}

}  // namespace kgui
