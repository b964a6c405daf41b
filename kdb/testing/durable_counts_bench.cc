// Built into the benchmark program only (the `_bench` suffix): its wrappers replace the process's fsync,
// fdatasync and msync, which no test program should have.

#include "kdb/testing/durable_counts.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

namespace {

std::atomic<uint64_t> g_syncs{0};
std::atomic<uint64_t> g_sync_ns{0};

// Counts one flush and the wall time it took.
long timed_sync(auto&& call) {
  const auto t0 = std::chrono::steady_clock::now();
  const long rc = call();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  g_sync_ns.fetch_add(uint64_t(ns.count()), std::memory_order_relaxed);
  return rc;
}

uint64_t process_write_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "write_bytes:") return value;
  }
  return 0;
}

}  // namespace

extern "C" int fsync(int fd) {
  return int(timed_sync([&] { return syscall(SYS_fsync, fd); }));
}
extern "C" int fdatasync(int fd) {
  return int(timed_sync([&] { return syscall(SYS_fdatasync, fd); }));
}
extern "C" int msync(void* addr, size_t len, int flags) {
  return int(timed_sync([&] { return syscall(SYS_msync, addr, len, flags); }));
}

namespace kdb::testing {

DurableCounts durable_counts() { return {g_syncs.load(), g_sync_ns.load(), process_write_bytes()}; }

}  // namespace kdb::testing
