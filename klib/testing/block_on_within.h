#pragma once

// Running a future to completion in a test, with a deadline: a future that never completes (a lost
// wake, a notification that never comes) fails the test instead of hanging it.
//
//   auto done = klib::testing::block_on_within(listener.wait());
//   ASSERT_TRUE(done.has_value()) << "no notification came";
//   EXPECT_TRUE(done->has_value());
//
// The future runs on the global runtime beside a timer; at the deadline it is dropped (cancelled).

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include "klib/task/select.h"
#include "klib/task/task.h"
#include "klib/task/timer.h"
#include "klib/testing/eventually.h"

namespace klib::testing {

// The future's output, or nothing when `patience` passed first.
template <class F>
std::optional<Stored<PollOutput<F>>> block_on_within(F fut, std::chrono::microseconds patience = kPatience) {
  auto either = AppRuntime::block_on(select(std::move(fut), sleep(patience)));
  if (either.index() == 1) return std::nullopt;
  return std::get<0>(std::move(either));
}

}  // namespace klib::testing
