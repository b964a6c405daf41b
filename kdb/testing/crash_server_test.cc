#include "kdb/testing/crash_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kdb::testing {
namespace {

constexpr const char* kServerEnv = "KDB_CRASH_SERVER_TEST";

// Seed 0: ends before it reports, as a child whose load crashes does. Seed 1: reports, then waits for the kill.
void child(const std::string&, uint64_t seed) {
  if (seed == 0) _exit(7);
  report_loaded(true);
  pause();
}

[[maybe_unused]] const bool crash_server = register_crash_server(kServerEnv, child);

// A child that ends before it reports is not waited for: the start answers -1 and the server goes on serving.
TEST(CrashServer, AChildEndingBeforeItReportsFailsItsStart) {
  CrashServer server(kServerEnv);
  EXPECT_EQ(server.start("unused", 0), -1);
  const pid_t pid = server.start("unused", 1);
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  const int status = server.wait(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
}  // namespace kdb::testing
