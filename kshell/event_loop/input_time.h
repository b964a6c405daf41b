#pragma once

// When an input event was made, as opposed to when the main thread got to it.
//
// The loop hands events over only when the main thread is free: behind a long frame (seconds, with a software
// GPU on a loaded machine) a click's press and release, made 12 ms apart, can be handled 1.5 s apart, and a
// press held for 1.2 s can be handled 1 ms before its release. Whatever tells a tap from a long press by the
// time between them, or by whether the pointer moved before a deadline, takes the events' own times: the X
// server stamps each pointer button and motion event, and the loop maps that stamp onto the local clock.
//
//   // in EventHandler::on_window_event, for a MouseInput or a CursorMoved:
//   uint64_t made_at = ui_now_us - kshell::current_input_age_us();
//
// Main thread only. The age is that of the pointer event being handed over now; 0 outside a handler call, for
// other events, and when the window system gave no stamp.

#include <cstdint>
#include <optional>

namespace kshell {

// Maps the X server's millisecond stamps onto a local millisecond clock. The two clocks differ by an offset
// nobody tells; an event is never handled before it was made, so the smallest (local - server) difference
// seen so far is the best estimate of that offset. A difference more than ten minutes above it (the server's
// 32-bit clock wrapped after 49 days, or another server) starts the estimate over.
class ServerTimeMap {
 public:
  // How long before `local_ms` the event stamped `server_ms` was made, by the estimate so far (which this
  // event updates).
  uint64_t age_ms(uint32_t server_ms, uint64_t local_ms);

 private:
  std::optional<int64_t> offset_ms_;
};

// The age of the input event being handed to a handler now, in microseconds; see above.
uint64_t current_input_age_us();

// Whether a release of pointer button `button` (SDL's number: 1 left, 2 middle, 3 right) already waits in the
// window system's queue, read from the X connection first, to be handed over after whatever runs now. Main
// thread only.
bool pointer_release_waiting(uint8_t button);
// Whether a pointer move already waits there, read the same way.
bool pointer_motion_waiting();

}  // namespace kshell
