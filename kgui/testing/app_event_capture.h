#pragma once

// Test seams of the app layer: a sink that keeps what is posted, and a UI clock source set by hand.
//
//   auto sink = std::make_shared<kgui::testing::CapturingSink>();
//   kgui::testing::ScopedSink installed(sink);            // restores the previous sink when it ends
//   kgui::post_app_event(kgui::ev::LanguageChanged{});
//   std::vector<kgui::AppEvent> got = sink->take();

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "kgui/app/post_app_event.h"
#include "kgui/timer/ui_clock.h"

namespace kgui::testing {

class CapturingSink final : public AppEventSink {
 public:
  bool send(AppEvent&& event) override;
  // Everything captured so far, oldest first; the sink keeps nothing.
  std::vector<AppEvent> take();
  // The tags captured so far, without taking the events.
  std::vector<uint8_t> tags();
  // A closed sink refuses events, as a loop that has ended does.
  void close() { closed_.store(true); }

 private:
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::vector<AppEvent> events_;
};

class ScopedSink {
 public:
  explicit ScopedSink(std::shared_ptr<AppEventSink> sink) : previous_(set_app_event_sink(std::move(sink))) {}
  ~ScopedSink() { set_app_event_sink(std::move(previous_)); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  std::shared_ptr<AppEventSink> previous_;
};

class ManualClockSource final : public UiClockSource {
 public:
  explicit ManualClockSource(uint64_t start_us) : now_(start_us) {}
  uint64_t now_us() override { return now_.load(); }
  void set(uint64_t us) { now_.store(us); }
  void advance(uint64_t us) { now_.fetch_add(us); }

 private:
  std::atomic<uint64_t> now_;
};

}  // namespace kgui::testing
