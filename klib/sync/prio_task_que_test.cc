#include "klib/sync/prio_task_que.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "klib/task/task.h"
#include "klib/testing/eventually.h"
#include "klib/testing/manual_waker.h"
#include "klib/utils/notifier/data_notifier.h"

namespace klib {
namespace {

using testing::Polled;

// A job that logs its start, waits for its gate and logs its end. `alive` expires when its future is gone.
Future<void> gated_job(std::vector<std::string>* log, std::string name, DataNotifier<> gate,
                       [[maybe_unused]] std::shared_ptr<int> alive) {
  log->push_back(name + "+");
  co_await gate.wait();
  log->push_back(name + "-");
}

// A queue whose runner tasks are kept here and polled by hand, so that a test decides when each first poll
// happens.
class PrioTaskQueTest : public ::testing::Test {
 protected:
  PrioTaskHandle submit(const std::string& name, int32_t priority) {
    auto alive = std::make_shared<int>(0);
    alive_[name] = alive;
    return que_.submit(priority, gated_job(&log_, name, gates_[name], std::move(alive)));
  }
  // Polls runner `i` once.
  void poll(size_t i) { runners_.at(i).poll(); }
  // Polls every unfinished runner until none makes progress.
  void run() {
    for (bool progress = true; progress;) {
      progress = false;
      size_t before = runners_.size();
      for (size_t i = 0; i < runners_.size(); ++i) {
        if (!runners_[i].ready() && runners_[i].poll()) progress = true;
      }
      progress |= runners_.size() != before;
    }
  }
  void open(const std::string& name) { gates_[name].set_unit(); }
  // Lets job `name` end, runs what follows and answers the log of it.
  std::vector<std::string> finish(const std::string& name) {
    open(name);
    run();
    return log();
  }
  std::vector<std::string> log() { return std::exchange(log_, {}); }
  bool future_dropped(const std::string& name) { return alive_[name].expired(); }

  std::vector<std::string> log_;
  std::map<std::string, DataNotifier<>> gates_;
  std::map<std::string, std::weak_ptr<int>> alive_;
  std::deque<Polled<Future<void>>> runners_;
  PrioTaskQue que_{2, [this](Future<void> f) { runners_.emplace_back(std::move(f)); }};
};

TEST_F(PrioTaskQueTest, HigherPriorityFirstThenTheOldest) {
  auto a = submit("a", 10), b = submit("b", 10);
  run();
  EXPECT_EQ(log(), (std::vector<std::string>{"a+", "b+"}));
  EXPECT_EQ(que_.running_count(), 2u);

  auto c = submit("c", 10), d = submit("d", 10), e = submit("e", 100);
  run();
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(que_.waiting_count(), 3u);

  EXPECT_EQ(finish("a"), (std::vector<std::string>{"a-", "e+"}));
  EXPECT_EQ(finish("b"), (std::vector<std::string>{"b-", "c+"}));
  EXPECT_EQ(finish("e"), (std::vector<std::string>{"e-", "d+"}));
  open("c");
  open("d");
  run();
  EXPECT_EQ(que_.running_count(), 0u);
  EXPECT_EQ(que_.waiting_count(), 0u);
}

TEST_F(PrioTaskQueTest, DroppingTheLastHandleOfAWaitingJobDropsItUnpolled) {
  auto a = submit("a", 10), b = submit("b", 10);
  auto c = submit("c", 10);
  PrioTaskHandle c_copy = c;
  run();
  c = {};
  EXPECT_EQ(que_.waiting_count(), 1u);  // a copy still holds it
  c_copy = {};
  EXPECT_EQ(que_.waiting_count(), 0u);
  EXPECT_TRUE(future_dropped("c"));

  open("a");
  EXPECT_EQ(finish("b"), (std::vector<std::string>{"a+", "b+", "a-", "b-"}));
}

TEST_F(PrioTaskQueTest, ARaisedPriorityMakesAWaitingJobTheNextToStart) {
  auto a = submit("a", 10), b = submit("b", 10);
  auto c = submit("c", 10), d = submit("d", 10), e = submit("e", 10);
  run();
  log();
  e.set_priority(50);
  c.set_priority(10);  // unchanged: stays where it is
  EXPECT_EQ(finish("a"), (std::vector<std::string>{"a-", "e+"}));
  EXPECT_EQ(finish("b"), (std::vector<std::string>{"b-", "c+"}));
}

TEST_F(PrioTaskQueTest, AJobCancelledAfterItWasTakenForAStartGivesItsSlotBackUnrun) {
  auto a = submit("a", 10), b = submit("b", 10);
  auto c = submit("c", 10);
  run();
  open("a");
  poll(0);  // a ends; its slot goes to c, whose runner has not been polled yet
  ASSERT_EQ(runners_.size(), 3u);
  c = {};
  EXPECT_FALSE(future_dropped("c"));  // taken off the queue: its runner holds it
  poll(2);
  EXPECT_TRUE(runners_[2].ready());
  EXPECT_TRUE(future_dropped("c"));
  EXPECT_EQ(que_.running_count(), 1u);
  EXPECT_EQ(log(), (std::vector<std::string>{"a+", "b+", "a-"}));
}

TEST_F(PrioTaskQueTest, AJobTakenForAStartYieldsToABetterOneThatArrivedMeanwhile) {
  auto a = submit("a", 10), b = submit("b", 10);
  auto c = submit("c", 10);
  run();
  open("a");
  poll(0);  // c is taken for a's slot
  auto d = submit("d", 100);
  EXPECT_EQ(que_.waiting_count(), 1u);
  poll(2);  // c's first poll finds d waiting: c goes back and d gets the slot
  EXPECT_EQ(que_.waiting_count(), 1u);
  run();
  EXPECT_EQ(log(), (std::vector<std::string>{"a+", "b+", "a-", "d+"}));
  EXPECT_EQ(finish("b"), (std::vector<std::string>{"b-", "c+"}));
}

// On the real runtime: many jobs, never more than the limit at once, all of them run.
TEST(PrioTaskQueRuntimeTest, RunsEveryJobWithinItsLimit) {
  struct State {
    std::atomic<int> running{0}, most{0}, finished{0};
    DataNotifier<> all_done;
  };
  constexpr int kJobs = 64;
  auto job = [](std::shared_ptr<State> s) -> Future<void> {
    int now = s->running.fetch_add(1) + 1;
    for (int m = s->most.load(); now > m && !s->most.compare_exchange_weak(m, now);) {
    }
    co_await yield_now();
    co_await yield_now();
    s->running.fetch_sub(1);
    if (s->finished.fetch_add(1) + 1 == kJobs) s->all_done.set_unit();
  };
  auto s = std::make_shared<State>();
  PrioTaskQue que(2);
  std::vector<PrioTaskHandle> handles;
  for (int i = 0; i < kJobs; ++i) handles.push_back(que.submit(i % 3, job(s)));
  EXPECT_TRUE(testing::eventually([&] { return s->all_done.is_set(); })) << s->finished.load() << " jobs finished";
  EXPECT_EQ(s->finished.load(), kJobs);
  EXPECT_LE(s->most.load(), 2);
}

}  // namespace
}  // namespace klib
