#include <gtest/gtest.h>

#include "klib/sync/locks/lock_layouts_test.h"

namespace klib::testing {
namespace {

// A program built without NDEBUG may link libraries built with it (or the other way round): the locks and
// their guards must have one layout for both, or one side reads past the other's objects.
TEST(LockLayoutTest, TheSameWithAndWithoutNdebug) { EXPECT_EQ(lock_layouts_here(), lock_layouts_other_ndebug()); }

}  // namespace
}  // namespace klib::testing
