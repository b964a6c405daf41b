/*
 * Checks the logging facade by sending records through the macros into a logger that keeps them in
 * memory, so that filtering, installation and message text can be compared exactly. Each fixture
 * test gets its own system and so cannot disturb the process-wide one. The last two tests cover
 * the formatted line itself and the default logger's standard output.
 */
#include "klib/macros/logger.h"

#include <latch>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace klib {
namespace {

class Capture : public Logger {
 public:
  // The record holds only string views, so the kept line is built as an owning string. The mutex
  // is needed because several threads may log at once.
  void log(const LogRecord& r) override {
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(log_level_name(r.level)) + " " + std::string(r.target) + " " + std::string(r.message));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

struct LoggerTest : ::testing::Test {
  // Declared before `system`, which keeps a reference to it, so it is built first and destroyed
  // last.
  Capture capture;
  LogSystem system{capture};
};

TEST_F(LoggerTest, NothingIsInstalledUntilTheFirstLogSite) {
  system.set_level(LogLevel::Trace);
  EXPECT_FALSE(system.installed());
  EXPECT_TRUE(capture.lines().empty());
  KLOG_TO(system, LogLevel::Trace, "klib::test", "first");
  EXPECT_TRUE(system.installed());
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"TRACE klib::test first"});
}

TEST_F(LoggerTest, LevelChosenBeforeInstallationFiltersRecordsUnbuilt) {
  system.set_level(LogLevel::Warn);
  int formatted = 0;
  auto counted = [&formatted] { return ++formatted; };
  // Info (3) is above Warn (2), so the macro's level check skips the call and `counted()` is never
  // evaluated.
  KLOG_TO(system, LogLevel::Info, "kdb::db", "skipped {}", counted());
  KLOG_TO(system, LogLevel::Error, "kdb::db", "kept {}", 7);
  EXPECT_EQ(formatted, 0);  // a record below the level is never built
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"ERROR kdb::db kept 7"});
}

TEST_F(LoggerTest, LevelSetAfterInstallationAppliesFromThenOn) {
  // Dropped under the default Warn level, but this site still installs the logger, so the next
  // call changes the level of an installed system.
  KLOG_TO(system, LogLevel::Debug, "t", "before");
  system.set_level(LogLevel::Debug);
  KLOG_TO(system, LogLevel::Debug, "t", "after");
  system.set_level(LogLevel::Off);
  KLOG_TO(system, LogLevel::Error, "t", "off");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"DEBUG t after"});
}

TEST_F(LoggerTest, ThreadsLoggingTheirFirstRecordsTogetherInstallOnce) {
  constexpr int kThreads = 4;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Holds the threads until all four have arrived, so that their first log calls compete to
      // install.
      start.arrive_and_wait();
      KLOG_TO(system, LogLevel::Warn, "t", "from {}", i);
    });
  }
  for (auto& t : threads) t.join();
  auto lines = capture.lines();
  // Arrival order depends on scheduling, so the lines are sorted before comparing.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"WARN t from 0", "WARN t from 1", "WARN t from 2", "WARN t from 3"}));
}

TEST(LoggerLineTest, LineCarriesLocalTimestampLevelTargetAndMessage) {
  std::string line = format_log_line(LogRecord{LogLevel::Warn, "kgui::app", "x.cc", 1, "window 3 not found"});
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} WARN  \[kgui::app\] window 3 not found\n)")))
      << line;
}

TEST(LoggerLineTest, GlobalLoggerWritesToStandardOutput) {
  ::testing::internal::CaptureStdout();
  KLOG_ERROR("klib::macros::logger_test", "answer {}", 42);
  // Info is above the default Warn, so this adds no line; the pattern below must match the whole
  // output and would fail on a second one.
  KLOG_INFO("klib::macros::logger_test", "not at the default level");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\S+ \S+ ERROR \[klib::macros::logger_test\] answer 42\n)"))) << out;
}

}  // namespace
}  // namespace klib
