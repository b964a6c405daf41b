#pragma once

// Waiting in a test for work on other threads, with a deadline: a fault fails the test with a message
// instead of hanging it until the test runner's time-out.
//
//   std::atomic<bool> done{false};
//   rt.spawn(task_that_sets(done));
//   ASSERT_TRUE(klib::testing::eventually([&] { return done.load(); })) << "the task never finished";
//
// The deadline is generous, so that a loaded machine or a sanitizer build does not fail sound code; a
// check that something did NOT happen waits for the moment it would have happened instead.

#include <chrono>
#include <thread>

namespace klib::testing {

// How long a test waits for something that should come quickly.
inline constexpr std::chrono::seconds kPatience{10};

// Polls `pred` every millisecond until it holds (true) or `patience` has passed (false).
template <class Pred>
bool eventually(Pred pred, std::chrono::steady_clock::duration patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace klib::testing
