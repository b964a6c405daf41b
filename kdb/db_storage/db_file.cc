#include "kdb/db_storage/db_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kdb {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

uint64_t page_size() {
  static const uint64_t size = uint64_t(sysconf(_SC_PAGESIZE));
  return size;
}

// The page-aligned span that covers [addr, addr + len).
std::pair<uint8_t*, uint64_t> page_span(uint8_t* addr, uint64_t len) {
  uint64_t misalign = uintptr_t(addr) % page_size();
  return {addr - misalign, len + misalign};
}

class PosixFile final : public DbFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  std::error_code try_lock() override {
    return ::flock(fd_, LOCK_EX | LOCK_NB) == 0 ? std::error_code() : last_error();
  }
  std::error_code unlock() override { return ::flock(fd_, LOCK_UN) == 0 ? std::error_code() : last_error(); }

  std::expected<uint64_t, std::error_code> length() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
    return uint64_t(st.st_size);
  }

  std::expected<uint8_t*, std::error_code> map(uint64_t len) override {
    // Read-only: writes go through `write`. A page written through a shared writable mapping faults on its
    // first write after each write-back, and the write-back must take it out of every thread's TLB first;
    // at four flushes per sync that cost more CPU than the rest of a durable commit.
    void* addr = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd_, 0);
    if (addr == MAP_FAILED) return std::unexpected(last_error());
    return static_cast<uint8_t*>(addr);
  }

  void unmap(uint8_t* addr, uint64_t len) override {
    auto [start, full] = page_span(addr, len);
    ::munmap(start, full);
  }

  std::error_code read(uint64_t pos, std::span<uint8_t> out) override {
    while (!out.empty()) {
      ssize_t n = ::pread(fd_, out.data(), out.size(), off_t(pos));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return last_error();
      if (n == 0) return std::make_error_code(std::errc::io_error);  // the file ends before the range does
      out = out.subspan(size_t(n));
      pos += uint64_t(n);
    }
    return {};
  }

  std::error_code write(uint64_t pos, std::span<const uint8_t> data) override {
    while (!data.empty()) {
      ssize_t n = ::pwrite(fd_, data.data(), data.size(), off_t(pos));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return last_error();
      if (n == 0) return std::make_error_code(std::errc::io_error);
      data = data.subspan(size_t(n));
      pos += uint64_t(n);
    }
    return {};
  }

  // The mapping is never written: what `write` put into the page cache is in the file already, and
  // `sync_data` writes it back and waits. msync(MS_SYNC) here would be a second device flush of the same
  // pages, doubling the flushes of every sync.
  std::error_code sync_map(uint8_t*, uint64_t) override { return {}; }

  // fdatasync covers the length and the block allocation too; only times are left to the next write-back.
  std::error_code sync_data() override { return ::fdatasync(fd_) == 0 ? std::error_code() : last_error(); }

  std::error_code reserve(uint64_t len) override {
    int rc = ::posix_fallocate(fd_, 0, off_t(len));
    return rc == 0 ? std::error_code() : std::error_code(rc, std::system_category());
  }

  std::error_code set_length(uint64_t len) override {
    return ::ftruncate(fd_, off_t(len)) == 0 ? std::error_code() : last_error();
  }

 private:
  int fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  std::expected<std::unique_ptr<DbFile>, std::error_code> open(const std::filesystem::path& path) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_error());
    return std::make_unique<PosixFile>(fd);
  }
};

}  // namespace

FileSystem& posix_file_system() {
  // Never destroyed: runtime workers can still use it while the process exits.
  static auto& fs = *new PosixFileSystem();
  return fs;
}

}  // namespace kdb
