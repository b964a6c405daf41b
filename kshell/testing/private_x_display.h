#pragma once

// PrivateXDisplay: an X display of the test's own, an Xvfb server (1280 x 800, 24 bits, no TCP) on a free
// display number, for tests that type keys, click or move the pointer, or read the screen back. On a shared
// display every window shown takes the keyboard focus (without a window manager SDL gives it itself), and
// tests running beside each other would take each other's keys and clicks.
//
//   kgui::testing::PrivateXDisplay x;
//   ASSERT_TRUE(x.ok());
//   ::setenv("DISPLAY", x.name().c_str(), 1);      // this process's windows (run_app_on_own_display does it)
//   start_program_with({"DISPLAY=" + x.name()});   // or a child program's
//
// Lifetime: the server stops with the object, and also when the thread that made it ends (so a death test's
// child or a crashed test leaves no server behind): make it on a thread that outlives its use, such as the
// test's own or the death test's statement (the "threadsafe" style runs the test's body again in the child).
// The constructor returns once the server accepts connections; ok() is false when it did not start.

#include <sys/types.h>

#include <string>

namespace kshell::testing {

class PrivateXDisplay {
 public:
  PrivateXDisplay();
  ~PrivateXDisplay();
  PrivateXDisplay(const PrivateXDisplay&) = delete;
  PrivateXDisplay& operator=(const PrivateXDisplay&) = delete;

  bool ok() const { return pid_ > 0; }
  // ":NN", or empty when the server did not start.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace kshell::testing
