#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "kdb/db_storage/db_file.h"

namespace kdb::testing {

// Counts of upcoming calls that fail; each failing call lowers its count by one.
struct Faults {
  std::errc error = std::errc::io_error;  // what the failing flushes and length changes report
  int sync_map_fail = 0;                  // `error` from the page flush
  int sync_map_delay = 0;                 // page flushes that succeed before `sync_map_fail` applies
  int sync_data_fail = 0;                 // `error` from the device flush
  int sync_data_delay = 0;                // device flushes that succeed before `sync_data_fail` applies
  int sync_data_eintr = 0;                // EINTR from the device flush
  int reserve_no_space = 0;               // ENOSPC when blocks are reserved
  int grow_delay = 0;                     // reservations and length changes that succeed before those faults apply
  int set_length_fail = 0;                // `error` from setting the length
  int set_length_eintr = 0;               // EINTR from setting the length
  int map_fail = 0;                       // ENOMEM from mapping
  int write_fail = 0;                     // `error` from a write, which then leaves the file's bytes as they were
  int write_delay = 0;                    // writes that succeed before `write_fail` applies
  int read_fail = 0;                      // `error` from a read by system call (reads through the mapping never fail)
  int read_delay = 0;                     // reads that succeed before `read_fail` applies
  // `error` from every read that covers this byte of the file; such a read returns only once another read has
  // begun, or after 100 ms, so that a reader on another thread reads on while it is under way.
  uint64_t read_fail_at = UINT64_MAX;
  int reads = 0;        // reads by system call so far, failed ones included
  int unlock_fail = 0;  // EIO from unlocking
};

// An in-memory file system that keeps, per file, what a crash would leave: the image as of the last complete
// flush, and the pages written since. Files are addressed by path; locks behave like per-open advisory locks.
class FaultFileSystem final : public FileSystem {
 public:
  // The settings, shared with every file opened here: a file closed after the file system is gone (a database
  // that its maintenance task drops after the test) still reads them.
  struct Settings {
    Faults faults;
    // A load reads from two threads at once: held while a read takes its faults and counts itself.
    std::mutex read_mu;
    std::condition_variable read_begun;  // notified by each read
    std::function<void(const std::string& path)> observer;
  };

 private:
  std::shared_ptr<Settings> settings_ = std::make_shared<Settings>();  // declared before the references to it

 public:
  static constexpr uint64_t kPage = 4096;

  FaultFileSystem() = default;
  FaultFileSystem(const FaultFileSystem&) = delete;
  FaultFileSystem& operator=(const FaultFileSystem&) = delete;

  std::expected<std::unique_ptr<DbFile>, std::error_code> open(const std::filesystem::path& path) override;

  Faults& faults = settings_->faults;
  // Called with the file's path after each write into the file and each change of its length: the
  // moments at which a crash recorder takes its images.
  std::function<void(const std::string& path)>& observer = settings_->observer;

  // What survives a crash for sure: the image as of the last completed device flush.
  std::vector<uint8_t> durable(const std::filesystem::path& path);

  // The current content as a reader of the page cache sees it.
  std::vector<uint8_t> contents(const std::filesystem::path& path);
  // Replaces a file's content, durable at once (a file prepared by a test).
  void set_contents(const std::filesystem::path& path, std::vector<uint8_t> bytes);
  // Simulates a power loss: the file becomes its durable image plus a random subset of the pages written
  // since the last flush; its length is the durable one or the current one. Open handles must be gone.
  void crash(const std::filesystem::path& path, std::mt19937_64& rng);
  // Number of completed device flushes of a file.
  int flush_count(const std::filesystem::path& path);
  // Number of bytes written into a file, whether they changed it or not.
  uint64_t bytes_written(const std::filesystem::path& path);

  struct State;

 private:
  std::map<std::string, std::shared_ptr<State>> files_;
};

}  // namespace kdb::testing
