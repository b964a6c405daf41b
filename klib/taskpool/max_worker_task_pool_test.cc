#include "klib/taskpool/max_worker_task_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "klib/taskpool/runtime_config.h"
#include "klib/testing/eventually.h"

namespace klib {
namespace {

using namespace std::chrono_literals;
using Instant = PoolClock::Instant;

// A clock whose time moves only in `advance`. It knows which workers are parked, so a test can wait until
// the pool is still before it moves time on.
class FakeClock final : public PoolClock {
  struct State;
  class FakeParker;

 public:
  FakeClock() : state_(std::make_shared<State>()) {}

  Instant now() const override {
    std::lock_guard lock(state_->mu);
    return state_->now;
  }
  std::shared_ptr<Parker> new_parker() override { return std::make_shared<FakeParker>(state_); }

  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(state_->mu);
    state_->now += d;
    state_->cv.notify_all();
  }
  // Workers parked with nothing to wake them: no unpark, no deadline passed.
  size_t still() const {
    std::lock_guard lock(state_->mu);
    return state_->still_count();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    Instant now{std::chrono::hours(1)};
    std::set<FakeParker*> parked;
    size_t still_count() const {
      size_t n = 0;
      for (FakeParker* p : parked) n += p->still(now);
      return n;
    }
  };
  class FakeParker final : public Parker {
   public:
    explicit FakeParker(std::shared_ptr<State> s) : s_(std::move(s)) {}
    void park(std::optional<Instant> deadline) override {
      std::unique_lock lock(s_->mu);
      deadline_ = deadline;
      s_->parked.insert(this);
      s_->cv.notify_all();
      s_->cv.wait(lock, [&] { return !still(s_->now); });
      s_->parked.erase(this);
      unparked_ = false;
      s_->cv.notify_all();
    }
    void unpark() override {
      std::lock_guard lock(s_->mu);
      unparked_ = true;
      s_->cv.notify_all();
    }
    bool still(Instant now) const { return !unparked_ && !(deadline_ && now >= *deadline_); }

   private:
    std::shared_ptr<State> s_;
    std::optional<Instant> deadline_;
    bool unparked_ = false;
  };

  std::shared_ptr<State> state_;
};

// Jobs that report when they start and run until the test releases them.
class Jobs {
 public:
  MaxWorkerTaskPool::Job job(int id) {
    return [this, id] {
      std::unique_lock lock(mu_);
      started_.insert(id);
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_.count(id) > 0; });
      finished_.insert(id);
      cv_.notify_all();
    };
  }
  void release(int id) {
    std::lock_guard lock(mu_);
    released_.insert(id);
    cv_.notify_all();
  }
  bool wait_started(size_t n) {
    return wait([&] { return started_.size() == n; });
  }
  bool wait_finished(size_t n) {
    return wait([&] { return finished_.size() == n; });
  }
  std::set<int> started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, testing::kPatience, pred);
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<int> started_, finished_, released_;
};

using testing::eventually;

class MaxWorkerTaskPoolTest : public ::testing::Test {
 protected:
  // Waits until the pool has `n` workers, all parked with nothing to wake them.
  bool settled(const MaxWorkerTaskPool& pool, size_t n) {
    return eventually([&] { return pool.worker_count() == n && clock->still() == n; });
  }
  // Lets the clock run until every worker has ended, so that no thread outlives the test.
  void retire(const MaxWorkerTaskPool& pool) {
    for (int round = 0; round < 6 && pool.worker_count() > 0; ++round) {
      ASSERT_TRUE(eventually([&] { return clock->still() == pool.worker_count(); }));
      clock->advance(MaxWorkerTaskPool::kIdleTime);
    }
    ASSERT_TRUE(settled(pool, 0));
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

TEST_F(MaxWorkerTaskPoolTest, AtMostTheMaximumRunAtOnceAndTheNextStartsWhenOneFinishes) {
  MaxWorkerTaskPool pool(4, clock);
  Jobs jobs;
  pool.submit(jobs.job(0));
  EXPECT_EQ(pool.worker_count(), 2u);  // the primary and a second worker
  ASSERT_TRUE(jobs.wait_started(1));

  for (int i = 1; i < 5; ++i) pool.submit(jobs.job(i));
  ASSERT_TRUE(jobs.wait_started(4));
  EXPECT_EQ(pool.worker_count(), 4u);
  EXPECT_EQ(jobs.started(), (std::set<int>{0, 1, 2, 3}));  // the fifth waits for a free worker

  jobs.release(2);
  ASSERT_TRUE(jobs.wait_started(5));
  EXPECT_EQ(pool.worker_count(), 4u);
  for (int i : {0, 1, 3, 4}) jobs.release(i);
  ASSERT_TRUE(jobs.wait_finished(5));
  retire(pool);
}

TEST_F(MaxWorkerTaskPoolTest, JobsStartOnAnIdleWorkerWithoutAnotherThread) {
  MaxWorkerTaskPool pool(4, clock);
  Jobs jobs;
  for (int i = 0; i < 20; ++i) {
    jobs.release(i);
    pool.submit(jobs.job(i));
    ASSERT_TRUE(jobs.wait_finished(i + 1));
    ASSERT_TRUE(settled(pool, 2));
  }
  // The second worker the first job started is idle whenever the next job comes: no third is started.
  retire(pool);
}

// Time only moves when the test says: the idle workers end 500 ms after the pool ran out of work, and the
// primary 500 ms after its next check finds itself alone.
TEST_F(MaxWorkerTaskPoolTest, IdleWorkersRetireOnTheClock) {
  MaxWorkerTaskPool pool(4, clock);
  Jobs jobs;
  for (int i = 0; i < 3; ++i) pool.submit(jobs.job(i));
  ASSERT_TRUE(jobs.wait_started(3));
  for (int i = 0; i < 3; ++i) jobs.release(i);
  ASSERT_TRUE(jobs.wait_finished(3));
  size_t workers = pool.worker_count();
  ASSERT_GE(workers, 3u);
  ASSERT_TRUE(settled(pool, workers));

  struct Step {
    std::chrono::milliseconds advance;
    size_t workers;  // workers left once the pool is still again
  };
  const Step steps[] = {
      {499ms, workers},            // not yet 500 ms without work
      {1ms, 1},                    // the primary tells the idle workers to end
      {500ms, 1},                  // the primary's next check finds it alone: it starts counting
      {499ms, 1},       {1ms, 0},  // 500 ms alone: the primary ends too
  };
  for (const Step& s : steps) {
    clock->advance(s.advance);
    ASSERT_TRUE(settled(pool, s.workers)) << s.advance.count() << " ms later";
  }

  // The next job starts the pool again from nothing.
  jobs.release(9);
  pool.submit(jobs.job(9));
  EXPECT_EQ(pool.worker_count(), 2u);
  ASSERT_TRUE(jobs.wait_finished(4));
  retire(pool);
}

TEST_F(MaxWorkerTaskPoolTest, WithOneWorkerAJobSubmittedWhileThePrimaryWaitsStartsAtOnce) {
  MaxWorkerTaskPool pool(1, clock);
  Jobs jobs;
  jobs.release(0);
  pool.submit(jobs.job(0));
  EXPECT_EQ(pool.worker_count(), 1u);
  ASSERT_TRUE(jobs.wait_finished(1));
  ASSERT_TRUE(settled(pool, 1));  // the primary waits out its 500 ms

  jobs.release(1);
  pool.submit(jobs.job(1));
  ASSERT_TRUE(jobs.wait_finished(2));  // without the clock moving
  EXPECT_EQ(pool.worker_count(), 1u);
  retire(pool);
}

TEST_F(MaxWorkerTaskPoolTest, ARaisedMaximumTakesEffectAtTheNextSubmission) {
  MaxWorkerTaskPool pool(1, clock);
  Jobs jobs;
  pool.submit(jobs.job(0));
  pool.submit(jobs.job(1));
  ASSERT_TRUE(jobs.wait_started(1));
  EXPECT_EQ(pool.worker_count(), 1u);

  pool.set_max_workers(2);
  pool.submit(jobs.job(2));
  EXPECT_EQ(pool.worker_count(), 2u);
  ASSERT_TRUE(jobs.wait_started(2));
  for (int i = 0; i < 3; ++i) jobs.release(i);
  ASSERT_TRUE(jobs.wait_finished(3));
  retire(pool);
}

TEST_F(MaxWorkerTaskPoolTest, AJobThatThrowsLeavesThePoolRunning) {
  MaxWorkerTaskPool pool(1, clock);
  Jobs jobs;
  pool.submit([] { throw std::runtime_error("job failed"); });
  jobs.release(1);
  pool.submit(jobs.job(1));
  ASSERT_TRUE(jobs.wait_finished(1));
  retire(pool);
}

TEST(MaxWorkerTaskPoolSizeTest, CreatedWithTheConfiguredMaximumWithinTheProcessors) {
  struct Case {
    size_t configured, online, expected;
  };
  for (const Case& c : {Case{4, 8, 4}, Case{4, 2, 2}, Case{4, 1, 1}, Case{4, 0, 1}, Case{1, 8, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.configured << " on " << c.online);
    EXPECT_EQ(MaxWorkerTaskPool::initial_max_workers(c.configured, c.online), c.expected);
  }
}

TEST(MaxWorkerTaskPoolSizeTest, ConfiguringSetsTheProcessWideMaximumExactly) {
  size_t before = MaxWorkerTaskPool::global().max_workers();
  configure_klib_runtime({.pool_max = 64});
  EXPECT_EQ(MaxWorkerTaskPool::global().max_workers(), 64u);
  configure_klib_runtime({.pool_max = before});
}

TEST(SpawnOnTaskPoolTest, RunsEveryJobOnThePoolThreads) {
  constexpr int kJobs = 200;
  std::atomic<int> done{0};
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::thread::id> threads;
  for (int i = 0; i < kJobs; ++i) {
    spawn_on_task_pool([&] {
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
      if (done.fetch_add(1) + 1 == kJobs) cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, testing::kPatience, [&] { return done.load() == kJobs; }));
  EXPECT_FALSE(threads.count(std::this_thread::get_id()));
  EXPECT_LE(threads.size(), MaxWorkerTaskPool::global().max_workers());
}

}  // namespace
}  // namespace klib
