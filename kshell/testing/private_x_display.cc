#include "kshell/testing/private_x_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kshell::testing {

PrivateXDisplay::PrivateXDisplay() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  const std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen",  "0",
                        "1280x800x24", "-nolisten",  "tcp",      "-noreset", nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe after a fork of a threaded process, up to the exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(fds[0]);
    ::execvp("Xvfb", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c = 0;
  // Xvfb writes the display's number once it accepts connections; a server that failed closes the pipe first.
  while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (pid <= 0) return;
  if (number.empty()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return;
  }
  pid_ = pid;
  name_ = ":" + number;
}

PrivateXDisplay::~PrivateXDisplay() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace kshell::testing
