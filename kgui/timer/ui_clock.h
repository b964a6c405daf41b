#pragma once

// The UI clock's sources: microseconds since the Unix epoch that never go backwards.
//
// `UiClockSource` is the seam: the system source runs on the monotonic clock from an epoch offset fixed when
// it is created (so changing the system date does not move UI time); tests inject a source they set by hand.
// `UiClockBase` absorbs backward jumps of any source: when a sample is below the previous one, the difference
// joins an offset, so UI time stands still until the source has caught up and then moves at the source's rate.

#include <cstdint>
#include <memory>

#include "klib/sync/locks/tiny_lock.h"

namespace kgui {

class UiClockSource {
 public:
  virtual ~UiClockSource() = default;
  // Microseconds since 1970-01-01 00:00:00 UTC.
  virtual uint64_t now_us() = 0;
};

// The monotonic clock plus the wall clock's epoch offset taken once, at creation.
std::shared_ptr<UiClockSource> system_ui_clock_source();

class UiClockBase {
 public:
  explicit UiClockBase(std::shared_ptr<UiClockSource> source);

  // One sample plus every backward jump seen so far; never below an earlier result.
  uint64_t sample();
  // Starts over on `source`, without an offset: the next sample is the new source's time, earlier or not.
  void reset(std::shared_ptr<UiClockSource> source);

 private:
  struct State {
    std::shared_ptr<UiClockSource> source;
    uint64_t last_us = 0;
    uint64_t offset_us = 0;
  };
  klib::TinyLock<State> state_;
};

}  // namespace kgui
