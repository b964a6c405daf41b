// The stack printed when a test process dies of a fatal signal (cmake/k_fatal_signal_trace.cc, linked into every
// test executable).

#include <gtest/gtest.h>

#include <csignal>

namespace klib::testing {
namespace {

// A pointer the compiler cannot see through, so the store is made and faults.
int* volatile nowhere = nullptr;

[[gnu::noinline]] void crash_here() { *nowhere = 1; }

TEST(FatalSignalTrace, ACrashPrintsItsStackAndStillDiesOfItsSignal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reports fatal signals itself";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The stack's frames name the executable with their addresses.
  EXPECT_EXIT(crash_here(), ::testing::KilledBySignal(SIGSEGV),
              "fatal signal SIGSEGV in the test process; its stack:\n.*klib_test.*\\[0x[0-9a-f]+\\]");
#endif
}

}  // namespace
}  // namespace klib::testing
