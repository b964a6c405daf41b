/*
 * Checks that only the exact value "true" makes a skip fail, by changing the process's own CI
 * variable and restoring it afterwards.
 */
#include "klib/testing/skip_unavailable.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace klib::testing {
namespace {

TEST(SkipUnavailableTest, OnlyCiTrueTurnsTheSkipIntoAFailure) {
  const char* before = std::getenv("CI");
  // Copied, because setenv may invalidate the pointer from getenv.
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;

  setenv("CI", "true", 1);
  EXPECT_TRUE(skips_are_failures());
  // Catches the expected fatal failure, so it does not fail this test.
  EXPECT_FATAL_FAILURE(skip_unavailable("no display reachable"),
                       "CI=true, where this test may not skip: no display reachable");
  for (const char* other : {"", "1", "TRUE", "false"}) {
    setenv("CI", other, 1);
    EXPECT_FALSE(skips_are_failures()) << other;
  }
  unsetenv("CI");
  EXPECT_FALSE(skips_are_failures());

  // If CI was unset before, the unsetenv above has already restored that.
  if (saved) setenv("CI", saved->c_str(), 1);
}

}  // namespace
}  // namespace klib::testing
