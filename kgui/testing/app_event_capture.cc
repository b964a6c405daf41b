/*
 * Stores posted events under a mutex, so posting and inspecting may happen on different threads.
 */
#include "kgui/testing/app_event_capture.h"

namespace kgui::testing {

bool CapturingSink::send(AppEvent&& event) {
  if (closed_.load()) {
    // Moving into a local destroys the refused event here instead of leaving it with the caller.
    AppEvent dropped = std::move(event);
    return false;
  }
  std::lock_guard lock(mu_);
  events_.push_back(std::move(event));
  return true;
}

std::vector<AppEvent> CapturingSink::take() {
  std::lock_guard lock(mu_);
  return std::exchange(events_, {});
}

std::vector<uint8_t> CapturingSink::tags() {
  std::lock_guard lock(mu_);
  std::vector<uint8_t> out;
  for (auto& e : events_) out.push_back(e.tag());
  return out;
}

}  // namespace kgui::testing
