#include "kgui/testing/fake_app_event_sink.h"

#include <algorithm>

#include "kgui/app/handle_app_event.h"
#include "kshell/event_loop/event_loop.h"

namespace kgui::testing {

class FakeAppEventSink::Sink final : public AppEventSink {
 public:
  bool send(AppEvent&& event) override {
    if (closed.load()) {
      AppEvent dropped = std::move(event);
      return false;
    }
    std::lock_guard lock(mu);
    events.push_back(CapturedEvent{next_seq++, std::this_thread::get_id(), std::move(event)});
    return true;
  }

  std::atomic<bool> closed{false};
  mutable std::mutex mu;  // guards the two below
  std::vector<CapturedEvent> events;
  uint64_t next_seq = 0;
};

FakeAppEventSink::FakeAppEventSink() : sink_(std::make_shared<Sink>()), previous_(set_app_event_sink(sink_)) {}

// The sink itself stays alive (posters use the installed sink without a reference); what it still holds is
// released here. With no sink before it, it stays installed, closed: a post that a test's background work makes
// after the test (a timer or pool task finishing late) is dropped, as by a loop that has ended, instead of
// ending the test process.
FakeAppEventSink::~FakeAppEventSink() {
  if (previous_) {
    set_app_event_sink(std::move(previous_));
  } else {
    sink_->closed.store(true);
  }
  take();
}

std::vector<CapturedEvent> FakeAppEventSink::take() {
  std::lock_guard lock(sink_->mu);
  return std::exchange(sink_->events, {});
}

size_t FakeAppEventSink::count(uint8_t tag) const {
  std::lock_guard lock(sink_->mu);
  return std::count_if(sink_->events.begin(), sink_->events.end(),
                       [&](const CapturedEvent& e) { return e.event.tag() == tag; });
}

std::vector<uint8_t> FakeAppEventSink::tags() const {
  std::lock_guard lock(sink_->mu);
  std::vector<uint8_t> out;
  for (const CapturedEvent& e : sink_->events) out.push_back(e.event.tag());
  return out;
}

void FakeAppEventSink::close() { sink_->closed.store(true); }

size_t FakeAppEventSink::deliver(AppShared& app) {
  set_main_thread();
  kshell::ActiveEventLoop loop;
  std::vector<CapturedEvent> events = take();
  for (CapturedEvent& e : events) handle_app_event(app, loop, std::move(e.event));
  return events.size();
}

}  // namespace kgui::testing
