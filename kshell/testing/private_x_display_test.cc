#include "kshell/testing/private_x_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace kshell::testing::private_x_display_test {

// The socket an X server on display ":N" listens on.
std::filesystem::path socket_of(const std::string& name) { return "/tmp/.X11-unix/X" + name.substr(1); }

// The X servers this process started and has not yet reaped.
int servers_started_here() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state;
    long parent = 0;
    if (stat >> pid >> comm >> state >> parent && comm == "(Xvfb)" && parent == ::getpid()) ++count;
  }
  return count;
}

// Tests running side by side each get a display of their own, ready when made, and none outlives its object
// (a server left behind would hold its display number and a process for the rest of the machine's day). The
// ended servers are judged by the processes, not by their sockets: a test beside this one may take a freed
// number at once, and its server makes the same socket again.
TEST(PrivateXDisplay, TwoAtOnceGetTheirOwnServersWhichEndWithTheirObjects) {
  {
    PrivateXDisplay a, b;
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    ASSERT_EQ(a.name().front(), ':');
    EXPECT_NE(a.name(), b.name());
    EXPECT_TRUE(std::filesystem::exists(socket_of(a.name())));
    EXPECT_TRUE(std::filesystem::exists(socket_of(b.name())));
    EXPECT_EQ(servers_started_here(), 2);
  }
  EXPECT_EQ(servers_started_here(), 0);
}

}  // namespace kshell::testing::private_x_display_test
