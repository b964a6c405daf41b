/*
 * Counts the holders of cursor tracking and tears the poller down with the last one. An engaged
 * event_ marks a handle as counted, so drop() counts it out only once.
 */
#include "kgui/app/cursor_track.h"

#include <utility>

namespace kgui {

CursorTracking& CursorTracking::global() {
  static CursorTracking* tracking = new CursorTracking;
  return *tracking;
}

CursorTrackHandle::CursorTrackHandle(klib::TaskEvent<CursorPos> event, klib::TaskEventCbHandle listener)
    : event_(std::move(event)), listener_(std::move(listener)) {
  ++*CursorTracking::global().users.lock();
}

CursorTrackHandle& CursorTrackHandle::operator=(CursorTrackHandle&& other) noexcept {
  if (this != &other) {
    drop();
    // A moved-from optional stays engaged, so the source is emptied explicitly, or it would count
    // out again.
    event_ = std::exchange(other.event_, std::nullopt);
    listener_ = std::move(other.listener_);
  }
  return *this;
}

void CursorTrackHandle::drop() {
  if (!event_) return;
  CursorTracking& tracking = CursorTracking::global();
  std::unique_ptr<CursorPoller> stopped;
  {
    // Held until poller and position are cleared, so a holder arriving meanwhile is counted only
    // afterwards.
    auto users = tracking.users.lock();
    const uint64_t before = *users;
    if (*users > 0) --*users;
    if (before <= 1) {
      auto poller = tracking.poller.lock();
      if (*poller) {
        (*poller)->stop();
        stopped = std::move(*poller);
      }
      tracking.last_pos.lock()->reset();
    }
  }
  // The poller is destroyed with no lock held; so are the listener and the event.
  stopped.reset();
  listener_.reset();
  event_.reset();
}

}  // namespace kgui
