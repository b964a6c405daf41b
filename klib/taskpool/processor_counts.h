#pragma once

#include <cstddef>
#include <optional>

namespace klib {

// What the system reports about its processors. The runtime settings take them as a value so that tests
// can stand in any machine.
struct ProcessorCounts {
  size_t online = 1;               // sysconf(_SC_NPROCESSORS_ONLN)
  std::optional<size_t> physical;  // distinct cores of the online processors, when the system tells
};

// Reads the counts of this machine: online processors from sysconf, physical cores from the topology
// files under /sys/devices/system/cpu.
ProcessorCounts system_processor_counts();

}  // namespace klib
