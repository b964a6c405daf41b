/*
 * Runs one list holding each kind of deferred entry and checks where each ends up: a run-now
 * closure on the calling thread, another closure on a pool thread, and an event in the sink.
 */
#include "kgui/app_event/deferred_entry.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "kgui/testing/fake_app_event_sink.h"

namespace kgui {
namespace {

TEST(DeferredEntries, RunNowHereOthersOnTheWorkerPoolEventsPosted) {
  testing::FakeAppEventSink sink;
  const std::thread::id main = std::this_thread::get_id();
  std::promise<std::thread::id> pool_thread;
  std::vector<std::string> here;

  std::vector<DeferredEntry> entries;
  // Four entries fit in 8, the one appended during the run included, so the capacity compared
  // below cannot change through growth.
  entries.reserve(8);
  entries.emplace_back(DeferredClosure{[&] { pool_thread.set_value(std::this_thread::get_id()); }, false});
  entries.emplace_back(AppEvent(ev::RequestStatusPass{7}));
  entries.emplace_back(DeferredClosure{[&] {
                                         here.push_back("first");
                                         // Work added while the list is being emptied is done in the same call.
                                         entries.emplace_back(DeferredClosure{[&] { here.push_back("added"); }, true});
                                       },
                                       true});
  const size_t capacity = entries.capacity();
  run_deferred_entries(entries);

  EXPECT_EQ(here, (std::vector<std::string>{"first", "added"}));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(entries.capacity(), capacity);
  EXPECT_EQ(sink.tags(), (std::vector<uint8_t>{app_event_tag<ev::RequestStatusPass>}));
  std::future<std::thread::id> ran = pool_thread.get_future();
  // The bounded wait makes a closure that never runs a failure after 30 seconds; get() alone would
  // block forever.
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(ran.get(), main);
}

}  // namespace
}  // namespace kgui
