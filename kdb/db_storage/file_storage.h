#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

#include "kdb/db_storage/db_error.h"
#include "kdb/db_storage/db_file.h"

namespace kdb {

// The one open database file: exclusively locked for its whole life and mapped whole, read-only and shared.
// Every read of the storage is a memory copy out of the mapping, every write a positioned write into the
// file's page cache, which the mapping shows at once; durability comes only from `flush`.
// Callers hold the database's storage lock; nothing here locks by itself.
class FileStorage {
 public:
  // Opens (creating when missing), locks without waiting and maps the file.
  static DBResult<FileStorage> open(std::filesystem::path path, FileSystem& fs = posix_file_system());

  FileStorage(FileStorage&& other) noexcept;
  FileStorage& operator=(FileStorage&&) = delete;
  // Unlocks (a failure is logged), unmaps and closes.
  ~FileStorage();

  // Writes the mapping's pages and makes them durable; nothing to do for an empty file. A write that failed
  // since the open fails every flush after it, so nothing written after it is ever taken as durable.
  std::error_code flush();
  // Sets the file length and maps the file anew. Shrinking flushes first and maps the shorter range before
  // the file is cut, so no mapping ever covers bytes past the end of the file. Growth does not flush: every
  // write goes through `write`, never through a mapping, so there is nothing a remap could lose, and no
  // durable state names the new bytes before the next flush, which makes the new length durable with them
  // (a device flush is the dearest step of a commit). Growth reserves the new blocks first, so that a full
  // disk is an error here rather than a fault on a later write. The error is the operating-system error
  // carried as `Err`.
  DBResult<void> flush_and_resize(uint64_t new_len);

  const std::filesystem::path& path() const { return path_; }
  uint64_t file_len() const { return file_len_; }
  // The bytes the mapping covers; every access is bounded by this, never by `file_len`.
  uint64_t mapped_len() const { return map_len_; }
  std::span<const uint8_t> bytes() const { return {map_, map_len_}; }

  // Bounded copies out of the mapping and into the file; a range past the mapping is a programming error.
  // A failed write is kept for the next flush to report.
  void read(uint64_t pos, std::span<uint8_t> out) const;
  void write(uint64_t pos, std::span<const uint8_t> data);
  // The same bytes as `read`, copied with a system call instead of out of the mapping: for long reads done
  // once, such as a load's, where the first touches of a freshly mapped file cost several times the copy.
  // Fails with the operating-system error.
  std::error_code read_bulk(uint64_t pos, std::span<uint8_t> out) const;

 private:
  FileStorage(std::filesystem::path path, std::unique_ptr<DbFile> file, uint64_t file_len, uint8_t* map,
              uint64_t map_len);
  void check_range(uint64_t pos, uint64_t len) const;

  std::filesystem::path path_;
  std::unique_ptr<DbFile> file_;
  uint64_t file_len_ = 0;
  uint8_t* map_ = nullptr;
  uint64_t map_len_ = 0;         // bytes of the file the mapping covers (the mapping itself is at least 1 byte)
  std::error_code write_error_;  // the first failed write
};

}  // namespace kdb
