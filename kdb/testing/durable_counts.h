#pragma once

#include <cstdint>

namespace kdb::testing {

// What the process has done for durability so far: its fsync, fdatasync and msync calls, and the bytes it
// sent to storage (from /proc/self/io). A program that uses this has those three calls routed through
// counting wrappers, so that every engine in it, kdb and its peers alike, is counted the same way.
struct DurableCounts {
  uint64_t syncs = 0;
  uint64_t bytes_written = 0;
};

DurableCounts durable_counts();

}  // namespace kdb::testing
