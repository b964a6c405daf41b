// Built into the benchmark program only (the `_bench` suffix): its wrappers replace the process's fsync,
// fdatasync and msync, which no test program should have.

#include "kdb/testing/durable_counts.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

namespace {

std::atomic<uint64_t> g_syncs{0};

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
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return int(syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return int(syscall(SYS_fdatasync, fd));
}
extern "C" int msync(void* addr, size_t len, int flags) {
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return int(syscall(SYS_msync, addr, len, flags));
}

namespace kdb::testing {

DurableCounts durable_counts() { return {g_syncs.load(), process_write_bytes()}; }

}  // namespace kdb::testing
