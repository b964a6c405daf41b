/*
 * Starts the running test binary again, filtered to one test, with a pipe on its standard input
 * and another on its output. The constructor spawns it, ready blocks until the mark arrives, and
 * wait_status or kill reaps it; the destructor kills a child that was not reaped.
 */
#include "kgui/testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "klib/macros/fatal.h"

extern char** environ;

namespace kgui::testing {
namespace {
constexpr const char* kArgEnv = "K_TEST_CHILD_ARG";
constexpr std::string_view kReadyMark = "<child ready>";
}  // namespace

const char* child_arg() { return std::getenv(kArgEnv); }

void say_ready() {
  std::fputs(kReadyMark.data(), stdout);
  // Output to a pipe is buffered, so without the flush the parent could wait on.
  std::fflush(stdout);
}

ChildProcess::ChildProcess(const std::string& test, const std::string& arg) {
  // Close-on-exec, so that the child holds no copy of its own input's write end.
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) klib::fatal("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates at 0 and 1 don't inherit close-on-exec, so just these ends survive into the new
  // program.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::string filter = "--gtest_filter=" + test;
  std::string env = std::string(kArgEnv) + "=" + arg;
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(env.data());
  envp.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  if (posix_spawn(&pid_, exe, &actions, nullptr, argv, envp.data()) != 0) klib::fatal("posix_spawn failed");
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) kill();
}

bool ChildProcess::ready() {
  std::string seen;
  char c;
  // Reads single bytes so that nothing after the mark is consumed; text printed before it is
  // skipped.
  while (read(out_, &c, 1) == 1) {
    seen += c;
    if (seen.ends_with(kReadyMark)) return true;
  }
  return false;
}

int ChildProcess::wait_status() {
  // Closed before waiting, since a child that reads until end of input would otherwise never exit.
  // The exchanges make a second call harmless: it returns 0.
  if (in_ >= 0) close(std::exchange(in_, -1));
  int status = 0;
  if (pid_ > 0) waitpid(std::exchange(pid_, -1), &status, 0);
  if (out_ >= 0) close(std::exchange(out_, -1));
  return status;
}

int ChildProcess::kill() {
  // After reaping, pid_ is -1, so no signal can hit a reused process id.
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  return wait_status();
}

}  // namespace kgui::testing
