#pragma once

// Logging. Every log site first makes sure the logger is installed, then builds its record only when the
// record's level passes the maximum level:
//
//   KLOG_ERROR("kdb::db_storage::file_storage", "Failed to unlock file: {}", err);
//   KLOG_WARN("kgui::app", "window {} not found", id);
//
// The target is the module path of the code that logs. The installed logger writes each record as one line
// on standard output: local time with milliseconds, level, target, message, e.g.
//   2024-05-01 12:34:56.789 WARN  [kgui::app] window 3 not found
// The maximum level is Warn until `set_log_level` says otherwise.

#include <atomic>
#include <cstdint>
#include <string_view>

#include <fmt/core.h>

#include "klib/sync/locks/tiny_lock.h"

namespace klib {

enum class LogLevel : uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for Off).
std::string_view log_level_name(LogLevel level);

struct LogRecord {
  LogLevel level;
  std::string_view target;
  std::string_view file;
  uint32_t line;
  std::string_view message;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void log(const LogRecord& record) = 0;
};

// The logger the system installs: one line per record on standard output.
class StdoutLogger final : public Logger {
 public:
  void log(const LogRecord& record) override;
};

// Formats a record as the line StdoutLogger writes (with its newline).
std::string format_log_line(const LogRecord& record);

// The logging facade (global maximum level and installed logger) together with its start-up cells. One
// instance serves the process (`log_system()`); tests make their own with a logger that captures.
class LogSystem {
 public:
  explicit LogSystem(Logger& logger) : logger_(logger) {}
  LogSystem(const LogSystem&) = delete;
  LogSystem& operator=(const LogSystem&) = delete;

  // Installs the logger once, with the level chosen so far; cheap once installed.
  void ensure_installed() {
    if (!installed_.load(std::memory_order_acquire)) install();
  }
  // Chooses the maximum level, before or after the installation.
  void set_level(LogLevel level);
  // Whether a record of `level` passes the maximum level.
  bool enabled(LogLevel level) const {
    return static_cast<uint8_t>(level) <= max_level_.load(std::memory_order_relaxed);
  }
  // Hands a record to the installed logger.
  void write(const LogRecord& record);

  bool installed() const { return installed_.load(std::memory_order_acquire); }

 private:
  void install();

  Logger& logger_;
  // The installed cell's flag, readable without its lock.
  std::atomic<bool> installed_{false};
  TinyLock<bool> installed_cell_{false};
  TinyLock<LogLevel> level_cell_{LogLevel::Warn};
  // The facade.
  std::atomic<uint8_t> max_level_{0};
  std::atomic<Logger*> facade_logger_{nullptr};
};

LogSystem& log_system();

inline void ensure_logger_installed() { log_system().ensure_installed(); }
inline void set_log_level(LogLevel level) { log_system().set_level(level); }

namespace detail {
void log_formatted(LogSystem& system, LogLevel level, std::string_view target, const char* file, uint32_t line,
                   fmt::string_view format, fmt::format_args args);

template <class... Args>
void log_at(LogSystem& system, LogLevel level, std::string_view target, const char* file, uint32_t line,
            fmt::format_string<Args...> format, Args&&... args) {
  log_formatted(system, level, target, file, line, format, fmt::make_format_args(args...));
}
}  // namespace detail

}  // namespace klib

// A log site on `system`: installs the logger if needed; formats only when the level passes. The format
// string is checked at compile time. KLOG and the level macros log on the process-wide `log_system()`.
#define KLOG_TO(system, level, target, ...)                                                 \
  do {                                                                                      \
    auto& klog_system_ = (system);                                                          \
    klog_system_.ensure_installed();                                                        \
    if (klog_system_.enabled(level)) {                                                      \
      ::klib::detail::log_at(klog_system_, level, target, __FILE__, __LINE__, __VA_ARGS__); \
    }                                                                                       \
  } while (0)

#define KLOG(level, target, ...) KLOG_TO(::klib::log_system(), level, target, __VA_ARGS__)

#define KLOG_ERROR(target, ...) KLOG(::klib::LogLevel::Error, target, __VA_ARGS__)
#define KLOG_WARN(target, ...) KLOG(::klib::LogLevel::Warn, target, __VA_ARGS__)
#define KLOG_INFO(target, ...) KLOG(::klib::LogLevel::Info, target, __VA_ARGS__)
#define KLOG_DEBUG(target, ...) KLOG(::klib::LogLevel::Debug, target, __VA_ARGS__)
#define KLOG_TRACE(target, ...) KLOG(::klib::LogLevel::Trace, target, __VA_ARGS__)
