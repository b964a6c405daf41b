#include "kgui/testing/manual_ui_clock.h"

#include "kgui/timer/ui_timer.h"

namespace kgui::testing {

ManualUiClock::ManualUiClock(uint64_t start_us) : source_(std::make_shared<ManualClockSource>(start_us)) {
  // A test starts from an empty timer: nothing pending, no earlier pass or tick remembered.
  *UiTimer::global().lock() = UiTimer::State{};
  UiTimer::global().replace_clock_source(source_);
}

ManualUiClock::~ManualUiClock() { UiTimer::global().replace_clock_source(system_ui_clock_source()); }

void ManualUiClock::set(uint64_t us) {
  source_->set(us);
  UiTimer::global().replace_clock_source(source_);
}

void ManualUiClock::advance(uint64_t us) { set(now() + us); }

void ManualUiClock::timer_pass() { UiTimer::global().run_pass(); }

}  // namespace kgui::testing
