#include "kgui/app_event/app_event.h"

namespace kgui {

bool LayerCompletion::add_waker(const klib::Waker& w, uint8_t waiting_state) {
  auto list = wakers_.lock();
  // Checked under the list's lock: `complete` stores the state before it takes the list, so a waker added
  // after that check is woken by it.
  if (state() != waiting_state) return false;
  list->push_back(w);
  return true;
}

void LayerCompletion::complete(uint8_t state) {
  state_.store(state, std::memory_order_release);
  std::vector<klib::Waker> woken = std::move(*wakers_.lock());
  for (auto& w : woken) std::move(w).wake();
}

namespace ev {
AfterFrame::AfterFrame(NodeIdentity root, AppEvent event)
    : root(root), event(std::make_unique<AppEvent>(std::move(event))) {}
AfterFrame::AfterFrame(AfterFrame&&) noexcept = default;
AfterFrame& AfterFrame::operator=(AfterFrame&&) noexcept = default;
AfterFrame::~AfterFrame() = default;
}  // namespace ev

}  // namespace kgui
