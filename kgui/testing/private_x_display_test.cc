#include "kgui/testing/private_x_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kgui::testing::private_x_display_test {

// The socket an X server on display ":N" listens on.
std::filesystem::path socket_of(const std::string& name) { return "/tmp/.X11-unix/X" + name.substr(1); }

// Tests running side by side each get a display of their own, ready when made, and none outlives its object
// (a server left behind would hold its display number and a process for the rest of the machine's day).
TEST(PrivateXDisplay, TwoAtOnceGetTheirOwnServersWhichEndWithTheirObjects) {
  std::string first, second;
  {
    PrivateXDisplay a, b;
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    first = a.name(), second = b.name();
    ASSERT_EQ(first.front(), ':');
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::filesystem::exists(socket_of(first)));
    EXPECT_TRUE(std::filesystem::exists(socket_of(second)));
  }
  EXPECT_FALSE(std::filesystem::exists(socket_of(first)));
  EXPECT_FALSE(std::filesystem::exists(socket_of(second)));
}

}  // namespace kgui::testing::private_x_display_test
