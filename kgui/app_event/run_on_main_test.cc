/*
 * Checks both helpers on each side of the thread test: inline on the main thread, posted or
 * cancelled off it. A counter shows when a body really ran.
 */
#include "kgui/app_event/run_on_main.h"

#include <gtest/gtest.h>

#include <expected>
#include <thread>
#include <vector>

#include "kgui/app/app_shared.h"
#include "kgui/testing/fake_app_event_sink.h"

namespace kgui {
namespace {

using testing::FakeAppEventSink;

TEST(RunOrPostOnMain, RunsAtOnceOnTheMainThreadAndPostsOneClosureFromAnother) {
  FakeAppEventSink sink;
  set_main_thread();
  int ran = 0;
  run_or_post_on_main([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(run_on_main_and_wait([] { return 7; }), 7);
  EXPECT_TRUE(sink.tags().empty()) << "nothing posted from the main thread";

  // A new thread was never marked as main, so this call takes the posting path.
  std::thread([&] { run_or_post_on_main([&] { ++ran; }); }).join();
  EXPECT_EQ(ran, 1) << "posted, not run, off the main thread";
  EXPECT_EQ(sink.tags(), std::vector<uint8_t>{app_event_tag<ev::RunOnApp>});
  AppShared app("en-US", nullptr, nullptr);
  // Delivery handles the one captured closure, taking the counter from 1 to 2.
  EXPECT_EQ(sink.deliver(app), 1u);
  EXPECT_EQ(ran, 2);
}

TEST(RunOrPostOnMain, WaitingOffTheMainThreadEndsCancelledWhenTheLoopIsGone) {
  FakeAppEventSink sink;
  sink.close();
  // Starts as a value, so the final check passes only if the cancellation was assigned.
  std::expected<int, MainCallCancelled> r = 0;
  std::thread([&] { r = run_on_main_and_wait([] { return 3; }); }).join();
  EXPECT_FALSE(r.has_value());
}

}  // namespace
}  // namespace kgui
