#pragma once

// The test binary run again as a child process that runs one test, for work that must happen in another
// process (holding a file lock, being killed mid-write).
//
//   TEST(StoreChild, SavesForEver) {
//     const char* path = kgui::testing::child_arg();
//     if (!path) GTEST_SKIP() << "run as a child";
//     kgui::testing::say_ready();
//     ...
//   }
//   kgui::testing::ChildProcess child("StoreChild.SavesForEver", path);
//   ASSERT_TRUE(child.ready());
//   child.kill();
//
// The child's standard input stays open until `wait_status` (or `kill`): a child can wait for its end.

#include <sys/types.h>

#include <string>

namespace kgui::testing {

// The argument the parent gave, or nullptr when this process is not such a child.
const char* child_arg();
// Tells the parent the child reached its point (see ChildProcess::ready).
void say_ready();

class ChildProcess {
 public:
  ChildProcess(const std::string& test, const std::string& arg);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads the child's output up to its ready mark; false when it ended first.
  bool ready();
  // Closes the child's input and waits for its end; returns the wait status.
  int wait_status();
  // SIGKILL, then `wait_status`.
  int kill();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

}  // namespace kgui::testing
