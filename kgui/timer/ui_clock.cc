/*
 * Turns monotonic elapsed time into epoch microseconds and corrects each reading under one lock,
 * so concurrent samplers share one last reading and one offset.
 */
#include "kgui/timer/ui_clock.h"

#include <chrono>

namespace kgui {
namespace {

uint64_t micros_since_epoch(std::chrono::system_clock::time_point t) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

class SystemSource final : public UiClockSource {
 public:
  SystemSource()
      : start_(std::chrono::steady_clock::now()),
        start_epoch_us_(micros_since_epoch(std::chrono::system_clock::now())) {}
  uint64_t now_us() override {
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
    return start_epoch_us_ + static_cast<uint64_t>(elapsed.count());
  }

 private:
  const std::chrono::steady_clock::time_point start_;
  const uint64_t start_epoch_us_;
};

}  // namespace

std::shared_ptr<UiClockSource> system_ui_clock_source() { return std::make_shared<SystemSource>(); }

UiClockBase::UiClockBase(std::shared_ptr<UiClockSource> source) { reset(std::move(source)); }

void UiClockBase::reset(std::shared_ptr<UiClockSource> source) {
  auto s = state_.lock();
  // Taking the new source's time as the last reading keeps the next sample from treating the
  // switch as a backward jump.
  s->last_us = source->now_us();
  s->offset_us = 0;
  s->source = std::move(source);
}

uint64_t UiClockBase::sample() {
  auto s = state_.lock();
  uint64_t now = s->source->now_us();
  // With a last reading of 1000 and a new one of 400, the offset grows by 600 and the result stays
  // 1000; a following 450 gives 1050.
  if (s->last_us > now) s->offset_us += s->last_us - now;
  s->last_us = now;
  return now + s->offset_us;
}

}  // namespace kgui
