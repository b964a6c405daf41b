#pragma once

// FakeAppEventSink: for a test's scope, every posted AppEvent lands here instead of the event loop.
//
//   kgui::testing::FakeAppEventSink sink;   // installed; the previous sink comes back when it ends (none before it:
//                                           // it stays, closed, dropping late posts)
//   node.mark_dirty(false);                 // posts AppEvent 12 from this or any thread
//   EXPECT_EQ(sink.count(app_event_tag<ev::RequestStatusPass>), 1u);
//   sink.deliver(app);                      // runs them through handle_app_event, here, as the main thread
//
// Thread-safe: any thread may post while the test takes or counts. Each capture keeps its posting order
// (`seq`, one counter for all threads) and the posting thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kgui/app/app_shared.h"
#include "kgui/app_event/post_app_event.h"

namespace kgui::testing {

struct CapturedEvent {
  uint64_t seq = 0;
  std::thread::id thread;
  AppEvent event;
};

class FakeAppEventSink {
 public:
  FakeAppEventSink();
  ~FakeAppEventSink();
  FakeAppEventSink(const FakeAppEventSink&) = delete;
  FakeAppEventSink& operator=(const FakeAppEventSink&) = delete;

  // Everything captured so far, in posting order; the sink keeps nothing.
  std::vector<CapturedEvent> take();
  // How many captured events have `tag`, without taking them.
  size_t count(uint8_t tag) const;
  // The tags captured so far, in posting order, without taking the events.
  std::vector<uint8_t> tags() const;
  // From now on the sink refuses events (they are dropped, closures unrun), as a loop that has ended does.
  void close();
  // Takes the captured events and runs each through handle_app_event on this thread, marked as the main
  // thread; events they post meanwhile are captured for the next call. Returns how many ran.
  size_t deliver(AppShared& app);

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<AppEventSink> previous_;
};

}  // namespace kgui::testing
