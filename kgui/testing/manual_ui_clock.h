#pragma once

// ManualUiClock: for a test's scope, the process-wide UI clock reads a time the test sets, and the UI timer
// runs one pass when the test asks, on the test's thread (no timer thread).
//
//   kgui::testing::FakeAppEventSink sink;
//   kgui::testing::ManualUiClock clock(1'000'000);
//   post_app_event(ev::RequestStatusPass{root});  sink.deliver(app);   // arms AppEvent 13 at +1,000 µs
//   clock.advance(1'000);
//   clock.timer_pass();                                               // posts it into the sink
//
// The timer's record starts empty. `set` and `advance` move the clock and the timer's frozen time at once,
// backwards too. When the scope ends the timer goes back to the system clock.

#include <cstdint>
#include <memory>

#include "kgui/testing/app_event_capture.h"

namespace kgui::testing {

class ManualUiClock {
 public:
  explicit ManualUiClock(uint64_t start_us);
  ~ManualUiClock();
  ManualUiClock(const ManualUiClock&) = delete;
  ManualUiClock& operator=(const ManualUiClock&) = delete;

  void set(uint64_t us);
  void advance(uint64_t us);
  uint64_t now() const { return source_->now_us(); }
  // One UI-timer pass: due events are posted through `post_app_event`.
  void timer_pass();

 private:
  std::shared_ptr<ManualClockSource> source_;
};

}  // namespace kgui::testing
