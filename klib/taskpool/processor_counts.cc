/*
 * Counts the processors of a Linux machine in two ways: sysconf gives the online number, and sysfs
 * gives the physical cores as distinct package and core pairs. A topology file that cannot be read
 * or parsed makes the physical count nullopt as a whole, never a partial number.
 */
#include "klib/taskpool/processor_counts.h"

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace klib {

namespace {

std::optional<long> read_number(const std::string& path) {
  std::ifstream in(path);
  long v;
  if (!(in >> v)) return std::nullopt;
  return v;
}

// Parses a CPU list such as "0-3,5,7-8".
std::optional<std::set<long>> read_cpu_list(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  std::set<long> cpus;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, ',')) {
    long first, last;
    char dash;
    std::stringstream ps(part);
    if (!(ps >> first)) return std::nullopt;
    last = first;
    // For a lone "5" reading the dash fails, so the condition is false and `last` keeps the value
    // of `first`.
    if (ps >> dash >> last && dash != '-') return std::nullopt;
    // Bounds the loop below, so a malformed range cannot fill the set without limit.
    if (last < first || last - first > 65536) return std::nullopt;
    for (long c = first; c <= last; ++c) cpus.insert(c);
  }
  if (cpus.empty()) return std::nullopt;
  return cpus;
}

std::optional<size_t> physical_cores() {
  const std::string base = "/sys/devices/system/cpu/";
  auto online = read_cpu_list(base + "online");
  if (!online) return std::nullopt;
  std::set<std::pair<long, long>> cores;  // (package, core)
  for (long cpu : *online) {
    std::string topo = base + "cpu" + std::to_string(cpu) + "/topology/";
    auto package = read_number(topo + "physical_package_id");
    auto core = read_number(topo + "core_id");
    if (!package || !core) return std::nullopt;
    // Hardware threads of one core give the same pair and count once. The package is part of the
    // key because core ids may repeat between packages.
    cores.emplace(*package, *core);
  }
  return cores.size();
}

}  // namespace

ProcessorCounts system_processor_counts() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which becomes 1 here.
  return ProcessorCounts{online < 1 ? size_t{1} : static_cast<size_t>(online), physical_cores()};
}

}  // namespace klib
