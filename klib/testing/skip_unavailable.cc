/*
 * Chooses between skipping and failing a test according to the CI environment variable.
 */
#include "klib/testing/skip_unavailable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace klib::testing {

bool skips_are_failures() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

void skip_unavailable(std::string_view why) {
  if (skips_are_failures()) {
    // Both macros return from this function only, so the caller has to return by itself.
    GTEST_FAIL() << "CI=true, where this test may not skip: " << why;
  } else {
    GTEST_SKIP() << why;
  }
}

}  // namespace klib::testing
