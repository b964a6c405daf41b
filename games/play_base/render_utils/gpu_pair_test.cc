/*
 * Checks the retry loop by itself and then the pair together with the real poll thread. The loop
 * tests feed poll_until_idle a script of answers and record its pauses instead of sleeping, so
 * they need neither a device nor time. The pair tests go through the process-wide thread, which
 * serves the requests of all pairs in order, and they judge by notifications and not by elapsed
 * time. A listener is taken before the request it is to observe, since a notification that came
 * earlier does not wake it.
 */
#include "games/play_base/render_utils/gpu_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kgpu/testing/gpu_fixture.h"
#include "klib/task/task.h"
#include "klib/testing/block_on_within.h"
#include "klib/testing/eventually.h"
#include "klib/testing/manual_waker.h"

namespace play_base {
namespace {

using std::chrono::milliseconds;

// Answers for scripted polls: false means that work was still in flight, true that the queue was
// empty.
kgpu::Result<bool> busy() { return false; }
kgpu::Result<bool> idle() { return true; }
kgpu::Result<bool> out_of_memory() { return std::unexpected(kgpu::Error{kgpu::ErrorKind::OutOfMemory, "no memory"}); }
kgpu::Result<bool> device_lost() { return std::unexpected(kgpu::Error{kgpu::ErrorKind::DeviceLost, "gone"}); }

TEST(PollUntilIdle, RetriesWithGrowingPausesAndGivesUpOnALostDevice) {
  using Step = kgpu::Result<bool> (*)();
  struct Case {
    const char* name;
    std::vector<Step> polls;
    std::vector<milliseconds> pauses;
    bool ok;
  };
  // Ten failures double the pause from 1 to 512 ms; the last three would go past one second and
  // show that it stays at 1000 ms.
  const std::vector<Step> many_failures(13, out_of_memory);
  std::vector<Step> failing_then_idle = many_failures;
  failing_then_idle.push_back(idle);
  const Case cases[] = {
      {"idle at once", {idle}, {}, true},
      {"work in flight, then idle", {busy, busy, idle}, {}, true},
      {"failures pause 1, 2, 4 ms",
       {out_of_memory, out_of_memory, out_of_memory, idle},
       {milliseconds(1), milliseconds(2), milliseconds(4)},
       true},
      {"a success resets the pause",
       {out_of_memory, busy, out_of_memory, idle},
       {milliseconds(1), milliseconds(1)},
       true},
      {"pauses stop growing at one second",
       failing_then_idle,
       {milliseconds(1), milliseconds(2), milliseconds(4), milliseconds(8), milliseconds(16), milliseconds(32),
        milliseconds(64), milliseconds(128), milliseconds(256), milliseconds(512), milliseconds(1000),
        milliseconds(1000), milliseconds(1000)},
       true},
      {"a lost device ends the loop", {busy, out_of_memory, device_lost, idle}, {milliseconds(1)}, false},
  };
  for (const Case& c : cases) {
    size_t next = 0;
    std::vector<milliseconds> pauses;
    // at() throws if the loop polls more often than the script allows, so a loop that runs on
    // cannot go unnoticed.
    kgpu::Result<void> r =
        poll_until_idle([&] { return c.polls.at(next++)(); }, [&](milliseconds d) { pauses.push_back(d); });
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    EXPECT_EQ(pauses, c.pauses) << c.name;
    if (c.ok) {
      // The whole script must be used up, or the loop stopped before the idle answer.
      EXPECT_EQ(next, c.polls.size()) << c.name;
    } else {
      // The loss is the third of four steps. Had the loop gone on, the idle step after it would
      // have turned the result into a success.
      EXPECT_EQ(r.error().message, "gone") << c.name;
    }
  }
}

class GpuPairTest : public kgpu::testing::GpuTest {
 protected:
  // The listener's next notification. None by the deadline fails the test (and reads as an error here).
  static kgpu::Result<void> wait(GpuPair::Listener& listener) {
    // There are two layers: the outer one is empty when the deadline passed, the inner one is the
    // pair's own answer.
    auto r = klib::testing::block_on_within(listener.wait());
    if (r) return std::move(*r);
    ADD_FAILURE() << "no notification came";
    return std::unexpected(kgpu::Error{kgpu::ErrorKind::DeviceLost, "no notification came"});
  }
};

TEST_F(GpuPairTest, AListenerSeesOnlyNotificationsAfterItWasTaken) {
  GpuPair pair(device, queue);
  GpuPair::Listener before = pair.listen();
  pair.spawn_poll();
  EXPECT_TRUE(wait(before).has_value());
  // One request gives one notification, however many polls it took to reach idle.
  EXPECT_EQ(pair.notifications(), 1u);

  // Taken after the notification: it waits for the next poll of the pair.
  GpuPair::Listener after = pair.listen();
  klib::testing::Polled late(after.wait());
  // The first poll registers the waker and must find nothing: the notification already counted
  // above does not satisfy this listener.
  EXPECT_FALSE(late.poll());
  pair.spawn_poll();
  // wakes() is tested first, so the future is polled again only after its waker has fired. This
  // shows that the notification itself woke the wait, not just that a later look found it ready.
  ASSERT_TRUE(klib::testing::eventually([&] { return late.wakes() > 0 && late.poll(); }))
      << "the next poll did not end the wait";
  EXPECT_TRUE(late.take().has_value());
}

TEST_F(GpuPairTest, TwoRequestsAreBothServed) {
  GpuPair pair(device, queue);
  GpuPair::Listener listener = pair.listen();
  pair.spawn_poll();
  // The second request is queued beside the first and not merged with it, so two notifications
  // follow.
  pair.spawn_poll();
  // Notifications coalesce for a listener: wait until the count has moved twice.
  while (pair.notifications() < 2) ASSERT_TRUE(wait(listener).has_value());
  EXPECT_EQ(pair.notifications(), 2u);
}

TEST_F(GpuPairTest, SubmittedWorkIsCompleteWhenTheListenerWakes) {
  GpuPair pair(device, queue);
  kgpu::Texture target = kgpu::testing::make_target(device, 64, 64);
  kgpu::CommandEncoder encoder = kgpu::testing::must(device.create_command_encoder());
  // A pass without draws is enough: it gives the queue a real submission to complete.
  encoder.begin_render_pass({.color_attachments = {{.view = kgpu::testing::must(target.create_view())}}}).end();
  kgpu::testing::must(queue.submit(kgpu::testing::must(encoder.finish())));
  // Atomic because the callback runs inside the device poll, which happens on the poll thread.
  std::atomic<bool> done{false};
  queue.on_submitted_work_done([&] { done = true; });

  GpuPair::Listener listener = pair.listen();
  pair.spawn_poll();
  EXPECT_TRUE(wait(listener).has_value());
  // The poll that runs the callback returns before the pair notifies, so the flag is set by the
  // time the wait ends.
  EXPECT_TRUE(done);
}

TEST_F(GpuPairTest, RequestsFromManyThreadsAreAllServed) {
  GpuPair pair(device, queue);
  std::vector<std::thread> threads;
  std::atomic<int> woken{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Each thread takes its listener before its own request, so at least that request's
      // notification is still to come, whatever the other threads do.
      GpuPair::Listener listener = pair.listen();
      pair.spawn_poll();
      if (wait(listener)) ++woken;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(woken, 8);
  // Each listener woke at the first notification after it was taken; the rest follow.
  while (pair.notifications() < 8) std::this_thread::yield();
  // Eight requests give exactly eight notifications, even where one of them woke several
  // listeners.
  EXPECT_EQ(pair.notifications(), 8u);
}

TEST_F(GpuPairTest, ALostDeviceFailsItsListenersAndIsNotPolledAgain) {
  std::atomic<int> polls{0};
  // Replaces the device's poll by one that counts its calls and reports a loss, so the real device
  // stays usable for the healthy pair below.
  GpuPair pair(device, queue, [&]() -> kgpu::Result<bool> {
    ++polls;
    return std::unexpected(kgpu::Error{kgpu::ErrorKind::DeviceLost, "device lost in test"});
  });
  GpuPair::Listener listener = pair.listen();
  pair.spawn_poll();
  kgpu::Result<void> r = wait(listener);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "device lost in test");
  // The error is stored before the listeners are woken, so it is there as soon as the wait has
  // ended.
  ASSERT_TRUE(pair.lost().has_value());

  // Later listeners fail at once, and later requests do not poll the lost device.
  GpuPair::Listener later = pair.listen();
  pair.spawn_poll();
  EXPECT_FALSE(wait(later).has_value());
  // Requests are served in order: once a healthy pair queued behind is done, so is the lost one.
  GpuPair healthy(device, queue);
  GpuPair::Listener sync = healthy.listen();
  healthy.spawn_poll();
  EXPECT_TRUE(wait(sync).has_value());
  // Only the first request polled. The second found the notifier closed and returned before
  // polling.
  EXPECT_EQ(polls, 1);
}

}  // namespace
}  // namespace play_base
