#pragma once

#include <cstdint>

namespace kdb::testing {

// What the process has done for durability so far: its fsync, fdatasync and msync calls, the wall time spent
// inside them (a flush's cost depends on the device and on what else the machine writes: on a busy disk it
// outweighs everything else a durable commit does), and the bytes it sent to storage (from /proc/self/io). The
// benchmark program routes those three calls through counting wrappers (durable_counts_bench.cc), so that every engine
// in it, kdb and its peers alike, is counted the same way.
struct DurableCounts {
  uint64_t syncs = 0;
  uint64_t sync_ns = 0;
  uint64_t bytes_written = 0;
};

DurableCounts durable_counts();

}  // namespace kdb::testing
