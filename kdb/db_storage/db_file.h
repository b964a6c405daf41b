#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

namespace kdb {

// The operating-system calls behind the one open database file. `posix_file_system()` is the real one;
// tests put a fault-injecting one in its place.
class DbFile {
 public:
  virtual ~DbFile() = default;  // closes the file, which also drops its lock

  // Exclusive, non-blocking advisory lock on the whole file.
  virtual std::error_code try_lock() = 0;
  virtual std::error_code unlock() = 0;
  virtual std::expected<uint64_t, std::error_code> length() = 0;
  // A read-only shared mapping of `len` bytes (at least 1) from offset 0: it shows every write at once.
  virtual std::expected<uint8_t*, std::error_code> map(uint64_t len) = 0;
  virtual void unmap(uint8_t* addr, uint64_t len) = 0;
  // Copies `out.size()` bytes at `pos` with a system call: the bytes the mapping shows, without touching
  // it. A range past the end of the file is an error. For long reads done once (a load's): the first touch
  // of each page of a fresh mapping costs several times the copy.
  virtual std::error_code read(uint64_t pos, std::span<uint8_t> out) = 0;
  // Writes `data` at `pos` into the file's page cache, where the mapping sees it; durable only after
  // `sync_data`. A test's file layer takes its crash images here.
  virtual std::error_code write(uint64_t pos, std::span<const uint8_t> data) = 0;
  // Writes the mapping's dirty pages to the file and waits for them.
  virtual std::error_code sync_map(uint8_t* addr, uint64_t len) = 0;
  // Makes everything written so far durable on the device. May fail with EINTR.
  virtual std::error_code sync_data() = 0;
  // Reserves the blocks of [0, len) so that writes through a mapping of them cannot run out of space.
  virtual std::error_code reserve(uint64_t len) = 0;
  // Sets the file's length. May fail with EINTR.
  virtual std::error_code set_length(uint64_t len) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens the file for reading and writing, creating it (mode 0666 before the umask) when it is missing.
  virtual std::expected<std::unique_ptr<DbFile>, std::error_code> open(const std::filesystem::path& path) = 0;
};

FileSystem& posix_file_system();

}  // namespace kdb
