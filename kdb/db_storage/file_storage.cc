/*
 * Keeps one locked file and a mapping of it in step: reads copy out of the mapping or use a system
 * call, writes go to the file, and a flush makes them durable. `map_len_` bounds the accesses,
 * while `file_len_` follows the file and can run ahead when a mapping fails after growth. A failed
 * write is remembered and turns every later flush into an error, a shrink's own flush included.
 */
#include "kdb/db_storage/file_storage.h"

#include <fmt/format.h>
#include <fmt/std.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "kdb/db_utils/fatal.h"
#include "klib/macros/logger.h"

namespace kdb {

namespace {

std::error_code retry_eintr(auto&& call) {
  for (;;) {
    std::error_code ec = call();
    if (ec != std::errc::interrupted) return ec;
  }
}

DBError os_err(std::error_code ec) { return DBError::err(GeneralError(ec)); }

}  // namespace

FileStorage::FileStorage(std::filesystem::path path, std::unique_ptr<DbFile> file, uint64_t file_len, uint8_t* map,
                         uint64_t map_len)
    : path_(std::move(path)), file_(std::move(file)), file_len_(file_len), map_(map), map_len_(map_len) {}

// Leaves `other` without a file, which its destructor takes as nothing to release. A pending write
// error moves along, so the next flush still reports it.
FileStorage::FileStorage(FileStorage&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      file_len_(other.file_len_),
      map_(std::exchange(other.map_, nullptr)),
      map_len_(other.map_len_),
      write_error_(other.write_error_) {}

DBResult<FileStorage> FileStorage::open(std::filesystem::path path, FileSystem& fs) {
  auto file = fs.open(path);
  if (!file) return std::unexpected(DBError::io(file.error()));
  if ((*file)->try_lock()) {
    return std::unexpected(
        DBError::owned(DBErrorKind::ResOccupied, fmt::format("Failed to lock db file: {}", path.string())));
  }
  auto len = (*file)->length();
  if (!len) return std::unexpected(DBError::io(len.error()));
  // A mapping cannot have length 0, so an empty file gets one byte mapped while `map_len_` stays
  // 0, and `check_range` then refuses any non-empty access.
  auto map = (*file)->map(std::max<uint64_t>(*len, 1));
  if (!map) return std::unexpected(DBError::io(map.error()));
  return FileStorage(std::move(path), std::move(*file), *len, *map, *len);
}

FileStorage::~FileStorage() {
  if (!file_) return;
  if (std::error_code ec = file_->unlock()) {
    KLOG_ERROR("kdb::db_storage::file_storage", "Failed to unlock db file ({}): {}", path_.string(), ec.message());
  }
  file_->unmap(map_, std::max<uint64_t>(map_len_, 1));
}

std::error_code FileStorage::flush() {
  if (write_error_) return write_error_;
  if (file_len_ == 0) return {};
  if (std::error_code ec = file_->sync_map(map_, std::max<uint64_t>(map_len_, 1))) return ec;
  return retry_eintr([&] { return file_->sync_data(); });
}

DBResult<void> FileStorage::flush_and_resize(uint64_t new_len) {
  if (new_len > uint64_t(std::numeric_limits<int64_t>::max())) {
    return std::unexpected(os_err(std::make_error_code(std::errc::invalid_argument)));
  }
  uint8_t* new_map = nullptr;
  uint64_t new_map_len = 0;
  // The branch goes by the mapped length, not the file length. After a growth from 4096 to 8192
  // whose mapping failed, a second call with 8192 still counts as growth and maps the file again.
  if (new_len < map_len_) {
    if (std::error_code ec = flush()) return std::unexpected(os_err(ec));
    // Shrink: the shorter mapping is made while the file still covers it, then the file is cut.
    auto map = file_->map(std::max<uint64_t>(new_len, 1));
    if (!map) return std::unexpected(os_err(map.error()));
    if (std::error_code ec = retry_eintr([&] { return file_->set_length(new_len); })) {
      file_->unmap(*map, std::max<uint64_t>(new_len, 1));
      return std::unexpected(os_err(ec));
    }
    file_len_ = new_len;
    new_map = *map;
    new_map_len = new_len;
  } else {
    if (new_len > map_len_) {
      if (std::error_code ec = retry_eintr([&] { return file_->reserve(new_len); })) {
        return std::unexpected(os_err(ec));
      }
    }
    if (std::error_code ec = retry_eintr([&] { return file_->set_length(new_len); })) {
      return std::unexpected(os_err(ec));
    }
    // Set before the steps that can still fail, as the file has already grown; the old mapping
    // stays usable because the file still covers it.
    file_len_ = new_len;
    auto len = file_->length();
    if (!len) return std::unexpected(os_err(len.error()));
    auto map = file_->map(std::max<uint64_t>(*len, 1));
    if (!map) return std::unexpected(os_err(map.error()));
    new_map = *map;
    new_map_len = *len;
  }
  // The old mapping goes only after everything that can fail, so an error leaves it in use. Spans
  // from `bytes` end here.
  file_->unmap(map_, std::max<uint64_t>(map_len_, 1));
  map_ = new_map;
  map_len_ = new_map_len;
  return {};
}

void FileStorage::check_range(uint64_t pos, uint64_t len) const {
  // Subtracts rather than adds, as `pos + len` could wrap around. With 4096 mapped bytes, position
  // 4093 takes 3 bytes but not 4.
  KDB_CHECK(pos <= map_len_ && len <= map_len_ - pos, "access beyond the mapped database file");
}

void FileStorage::read(uint64_t pos, std::span<uint8_t> out) const {
  if (out.empty()) return;
  check_range(pos, out.size());
  std::memcpy(out.data(), map_ + pos, out.size());
}

std::error_code FileStorage::read_bulk(uint64_t pos, std::span<uint8_t> out) const {
  if (out.empty()) return {};
  check_range(pos, out.size());
  return file_->read(pos, out);
}

void FileStorage::write(uint64_t pos, std::span<const uint8_t> data) {
  if (data.empty()) return;
  check_range(pos, data.size());
  // Keeps the first error only, and no later success clears it.
  if (std::error_code ec = file_->write(pos, data); ec && !write_error_) write_error_ = ec;
}

}  // namespace kdb
