/*
 * Checks both outcomes of `block_on_within`: a future that completes gives a value, and an hour's
 * sleep is cut off after 20 ms.
 */
#include "klib/testing/block_on_within.h"

#include <gtest/gtest.h>

#include "klib/task/yield.h"

namespace klib::testing {
namespace {

using namespace std::chrono_literals;

TEST(BlockOnWithinTest, GivesTheOutputOrNothingAtTheDeadline) {
  EXPECT_TRUE(block_on_within(yield_now()).has_value());
  EXPECT_FALSE(block_on_within(sleep(1h), 20ms).has_value());
}

}  // namespace
}  // namespace klib::testing
