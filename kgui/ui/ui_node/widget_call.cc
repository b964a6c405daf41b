/*
 * Implements the cell through which a widget call answers: completion and polling share one lock,
 * so a completion either finds the stored waker or the next poll sees the final state.
 */
#include "kgui/ui/ui_node/widget_call.h"

namespace kgui {

void WidgetCallCell::complete(bool ran) {
  std::optional<klib::Waker> waker;
  {
    auto f = fields_.lock();
    if (f->state != kPending) return;
    f->state = ran ? kRan : kGone;
    waker = std::exchange(f->waker, std::nullopt);
  }
  if (waker) std::move(*waker).wake();
}

klib::Poll<uint8_t> WidgetCallCell::poll(const klib::Waker& w) {
  auto f = fields_.lock();
  if (f->state != kPending) return f->state;
  f->waker = w;
  return klib::pending;
}

}  // namespace kgui
