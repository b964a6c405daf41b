#pragma once

// Cursor tracking: the process-wide global-cursor poller (what reports the cursor position outside the
// windows) lives from its first holder to its last. A holder keeps a CursorTrackHandle; dropping the last one
// stops the poller and forgets the last position, and a later holder starts a new poller.
//
//   CursorTrackHandle handle(positions, positions.add_listener([](const CursorPos& p) { ... }));
//   ...
//   handle.drop();  // or let it go out of scope
//
// Three process-wide values, each behind a TinyLock of its own, taken in the order holders, poller, position
// (the position's lock only inside the poller's).

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "klib/event/task_event.h"
#include "klib/sync/locks/tiny_lock.h"

namespace kgui {

struct CursorPos {
  double x = 0;
  double y = 0;
  friend bool operator==(const CursorPos&, const CursorPos&) = default;
};

// The running poller; `stop` switches it off for good.
class CursorPoller {
 public:
  virtual ~CursorPoller() = default;
  virtual void stop() = 0;
};

struct CursorTracking {
  klib::TinyLock<uint64_t> users;
  klib::TinyLock<std::unique_ptr<CursorPoller>> poller;
  klib::TinyLock<std::optional<CursorPos>> last_pos;

  static CursorTracking& global();
};

class CursorTrackHandle {
 public:
  // An empty handle: dropping it changes nothing.
  CursorTrackHandle() = default;
  // Counts one holder in, listening to `event` through `listener`.
  CursorTrackHandle(klib::TaskEvent<CursorPos> event, klib::TaskEventCbHandle listener);
  CursorTrackHandle(CursorTrackHandle&& other) noexcept
      : event_(std::exchange(other.event_, std::nullopt)), listener_(std::move(other.listener_)) {}
  CursorTrackHandle& operator=(CursorTrackHandle&& other) noexcept;
  ~CursorTrackHandle() { drop(); }

  // Counts the holder out (stopping the poller when it was the last), then unregisters its listener.
  void drop();
  // Whether the handle still counts as a holder.
  bool active() const { return event_.has_value(); }

 private:
  std::optional<klib::TaskEvent<CursorPos>> event_;
  klib::TaskEventCbHandle listener_;
};

}  // namespace kgui
