#pragma once

// Crash loops against real processes: a child works on a database until it is killed with SIGKILL at a random
// moment, then the test loads what it left.
//
// Children come from a fork server: the test binary started again (fork, then exec) with the server's
// environment variable set, which serves from a global test environment before any test has started a thread.
// Each child is a fork of that one-threaded process, so it starts at once and owns everything it touches.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "kdb/db_storage/db_file.h"

namespace kdb::testing {

// A child's work: loads the database at `path`, calls `report_loaded` once, then works until it is killed.
using CrashChild = void (*)(const std::string& path, uint64_t seed);

// Makes this test binary a fork server of `child` when the variable `env` is set; call it at namespace scope.
bool register_crash_server(const char* env, CrashChild child);

// Tells the test whether the child loaded its database; a child that did not exits.
void report_loaded(bool loaded);

// The test's side of a fork server.
class CrashServer {
 public:
  // Everything the server needs is prepared before the fork: this process has threads, so the forked
  // process only moves descriptors into place and replaces itself.
  explicit CrashServer(const char* env);
  ~CrashServer();
  CrashServer(const CrashServer&) = delete;
  CrashServer& operator=(const CrashServer&) = delete;

  // Starts a child on the database at `path`; its pid once it has loaded the database, else -1 (also when
  // the child ended without reporting).
  pid_t start(const std::string& path, uint64_t seed);
  // Reaps a child the server started; its wait status.
  int wait(pid_t child);
  // One run: `path` becomes a fresh copy of `fresh`, a child works on it with `seed` and is killed after
  // `delay`, stretched for a slow child: each kill that lands before the first acknowledged sync doubles the
  // stretch of the next runs, each one after it halves it (never below 1), so that a child slowed down by a
  // sanitizer is still killed mid-work. The last step the child acknowledged (-1 for none), or what went wrong.
  std::expected<int64_t, std::string> run_killed(const std::string& fresh, const std::string& path, uint64_t seed,
                                                 std::chrono::microseconds delay);
  // Whether a kill loop that has made `runs` runs goes on: until `wanted` of its kills have landed after the
  // child acknowledged a sync, for at most ten times `wanted` runs. Kills that all land before the first
  // sync (a child slowed down by a loaded machine or a sanitizer) would prove nothing; a slow child makes the
  // loop run longer instead.
  bool wants_more(int runs, int wanted) const { return runs_after_ack_ < wanted && runs < 10 * wanted; }
  // Whether `wanted` kills landed after an acknowledged sync.
  ::testing::AssertionResult landed_mid_work(int wanted) const;

 private:
  pid_t pid_;
  int requests_;
  int messages_;
  int runs_after_ack_ = 0;
  static constexpr int kMaxStretch = 1024;
  int stretch_ = 1;  // the factor on the next run's delay
};

// The child acknowledges every finished sync by appending its step number to this file.
std::string acks_path(const std::string& path);
// The last step number acknowledged in the file at `path`, or -1.
int64_t last_ack(const std::string& path);

// The model's states at two syncs of a workload: the last one the child acknowledged and the next one, which
// it may have been running when it was killed.
template <class S>
struct SyncedStates {
  S acked;
  S next;
  size_t index;  // syncs before the acknowledged one
};

// Replays a workload on its model: `advance(k)` applies step k and answers whether the step synced; `state()`
// answers the model's state.
template <class Advance, class State>
auto synced_states(int64_t last_ack, Advance advance, State state) {
  using S = decltype(state());
  std::vector<S> synced{state()};
  size_t acked = 0;
  for (uint64_t k = 0; int64_t(k) <= last_ack || synced.size() < acked + 2; ++k) {
    if (!advance(k)) continue;
    synced.push_back(state());
    if (int64_t(k) <= last_ack) acked = synced.size() - 1;
  }
  return SyncedStates<S>{std::move(synced[acked]), std::move(synced[acked + 1]), acked};
}

// The real files, without device flushes: a killed process loses nothing the kernel already has, so a crash
// loop exercises the order of the writes, not the disk, and each run stays short.
FileSystem& no_flush_fs();

// The number of kill runs: KDB_CRASH_RUNS when set (the full check runs 1,000 in its plain build), else a
// number that keeps the test short, fewer under the sanitizers, which slow every child down. A loop goes on
// until a quarter as many kills have landed after an acknowledged sync (see CrashServer::wants_more).
int crash_runs();

}  // namespace kdb::testing
