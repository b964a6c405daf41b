/*
 * Creates a uniquely named folder on construction and deletes it on destruction, ignoring errors
 * from the deletion.
 */
#include "kdb/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kdb::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::path(::testing::TempDir()) / "kdb-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  // `mkdtemp` has replaced the X's in place, so `pattern` now names the folder.
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kdb::testing
