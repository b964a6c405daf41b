/*
 * Checks posting and main-thread calls against a capturing sink, so no event loop runs. The fake
 * sink holds what is posted until the test takes it, which lets each test look at a call's cell
 * before and after its closure runs. Calls that must be posted directly start on a fresh thread,
 * which is never the main thread whatever an earlier test marked.
 */
#include "kgui/app_event/post_app_event.h"

#include <gtest/gtest.h>

#include <thread>

#include "kgui/testing/fake_app_event_sink.h"
#include "klib/testing/eventually.h"
#include "klib/testing/manual_waker.h"

namespace kgui {
namespace {

using testing::FakeAppEventSink;

TEST(PostAppEventDeathTest, WithoutASinkIsFatal) {
  // The statement runs in a child process, so removing the sink there leaves this process's sink
  // alone.
  EXPECT_DEATH(
      {
        set_app_event_sink(nullptr);
        post_app_event(ev::Exit{});
      },
      "Cannot get ev proxy when not inited");
}

TEST(PostAppEvent, EachThreadsPostsArriveInItsOrder) {
  FakeAppEventSink sink;
  constexpr int kThreads = 4;
  constexpr int kPosts = 10'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // The thread number sits in the high 32 bits and the post's index in the low ones: thread
      // 2's post 5 is 0x200000005.
      for (int i = 0; i < kPosts; ++i) post_app_event(ev::WindowActivity{uint64_t(t) << 32 | uint64_t(i)});
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int> next(kThreads, 0);
  auto got = sink.take();
  ASSERT_EQ(got.size(), size_t(kThreads * kPosts));
  for (auto& e : got) {
    uint64_t v = e.event.get<ev::WindowActivity>()->window;
    int t = int(v >> 32);
    // Threads may interleave freely; only the indexes within one thread must rise by one without
    // gaps.
    ASSERT_EQ(int(v & 0xffffffff), next[t]) << "thread " << t;
    ++next[t];
  }
}

// Runs every captured closure the way the main loop would.
void run_captured(FakeAppEventSink& sink) {
  static kshell::ActiveEventLoop loop;
  static AppShared app("en-US", nullptr, nullptr);
  for (auto& e : sink.take()) {
    auto* run = e.event.get<ev::RunOnApp>();
    // A failed ASSERT returns from this helper only, and the calling test goes on.
    ASSERT_NE(run, nullptr);
    run->f(loop, app);
  }
}

TEST(RunOnMainThread, OffTheMainThreadPostsAndDeliversTheResult) {
  FakeAppEventSink sink;
  std::shared_ptr<MainCall<int>> call;
  // The join makes the write to `call` visible before it is read below.
  std::thread([&] { call = run_on_main_thread([] { return 42; }); }).join();
  EXPECT_FALSE(call->done());
  run_captured(sink);
  auto r = call->wait();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
}

TEST(RunOnMainThread, OnTheMainThreadReturnsBeforeTheBodyRan) {
  FakeAppEventSink sink;
  set_main_thread();
  std::atomic<bool> ran{false};
  auto call = run_on_main_thread([&] { ran = true; });
  // The post is made by a worker; the body runs only when the closure is handled.
  EXPECT_FALSE(ran.load());
  // A worker-pool job makes the post at a time of its own, so the test has to poll for it.
  ASSERT_TRUE(klib::testing::eventually([&] { return !sink.tags().empty(); })) << "the closure was never posted";
  EXPECT_FALSE(ran.load());
  run_captured(sink);
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(call->wait().has_value());
}

TEST(RunOnMainThread, AClosureDroppedUnrunCancelsTheCall) {
  FakeAppEventSink sink;
  std::shared_ptr<MainCall<int>> call;
  sink.close();  // the loop has ended: the sink refuses and the closure is dropped
  // Destroying the refused closure runs `~MainCallBody`, which completes the cell, so the wait
  // below returns.
  std::thread([&] { call = run_on_main_thread([] { return 1; }); }).join();
  auto r = call->wait();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), MainCallCancelled{});
}

TEST(RunOnMainThread, AwaitingWakesOnCompletion) {
  FakeAppEventSink sink;
  std::shared_ptr<MainCall<std::string>> call;
  std::thread([&] { call = run_on_main_thread([] { return std::string("title"); }); }).join();
  klib::testing::ManualWaker w;
  // The pending poll stores the waker, and `set` later swaps the list out and wakes it once.
  EXPECT_TRUE(w.poll(*call).is_pending());
  run_captured(sink);
  EXPECT_EQ(w.wakes(), 1u);
  auto p = w.poll(*call);
  ASSERT_TRUE(p.is_ready());
  EXPECT_EQ(*p.value(), "title");
}

}  // namespace
}  // namespace kgui
