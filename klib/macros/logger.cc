#include "klib/macros/logger.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "klib/macros/fatal.h"

namespace klib {

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Off: return "OFF";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "?";
}

std::string format_log_line(const LogRecord& r) {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} {:<5} [{}] {}\n", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms,
                     log_level_name(r.level), r.target, r.message);
}

void StdoutLogger::log(const LogRecord& record) {
  std::string line = format_log_line(record);
  // One write per line keeps lines of different threads whole.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Lock order: the installed cell before the level cell.
void LogSystem::install() {
  auto installed = installed_cell_.lock();
  if (*installed) return;
  {
    auto level = level_cell_.lock();
    Logger* none = nullptr;
    if (!facade_logger_.compare_exchange_strong(none, &logger_, std::memory_order_acq_rel)) {
      fatal("called `Result::unwrap()` on an `Err` value");
    }
    max_level_.store(static_cast<uint8_t>(*level), std::memory_order_relaxed);
  }
  *installed = true;
  installed_.store(true, std::memory_order_release);
}

void LogSystem::set_level(LogLevel level) {
  if (installed_.load(std::memory_order_acquire)) {
    max_level_.store(static_cast<uint8_t>(level), std::memory_order_relaxed);
    return;
  }
  auto cell = level_cell_.lock();
  *cell = level;
  // An installation that read the cell just before this store has already put its logger in place under
  // the same lock: pass the level on, or it would be lost.
  if (facade_logger_.load(std::memory_order_acquire)) {
    max_level_.store(static_cast<uint8_t>(level), std::memory_order_relaxed);
  }
}

void LogSystem::write(const LogRecord& record) {
  if (Logger* l = facade_logger_.load(std::memory_order_acquire)) l->log(record);
}

LogSystem& log_system() {
  // Never destroyed, so threads may log while the process exits.
  static StdoutLogger* logger = new StdoutLogger;
  static LogSystem* system = new LogSystem(*logger);
  return *system;
}

namespace detail {
void log_formatted(LogSystem& system, LogLevel level, std::string_view target, const char* file, uint32_t line,
                   fmt::string_view format, fmt::format_args args) {
  std::string message = fmt::vformat(format, args);
  system.write(LogRecord{level, target, file, line, message});
}
}  // namespace detail

}  // namespace klib
