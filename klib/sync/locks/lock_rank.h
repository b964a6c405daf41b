#pragma once

// Lock ranks: a library writes the order in which its locks may be taken as a table of ranks, and debug
// builds check every acquisition against it.
//
//   inline constexpr klib::LockRank kRankOuter{10}, kRankInner{20};
//   klib::AsyncLock<State> outer{kRankOuter};
//   klib::AsyncLock<Other> inner{kRankInner};
//   auto a = co_await outer.lock();
//   auto b = co_await inner.lock();   // fine: 10 before 20
//   // inner, then outer: fatal "lock order: rank 10 taken while rank 20 is held" at the first such attempt
//
// A task may take a lock only when it holds no lock of a higher rank; locks of one rank may be held together
// (their owner orders them some other way, or they never wait on each other). A lock built without a rank is
// never checked. Trying (`try_lock`) never waits, so it is not checked, but what it takes counts.
//
// What a task holds is recorded per task, not per thread: the runtime makes the record of the task it polls
// current, `block_on` makes its own current, and other code counts in its thread's record. A guard releases
// into the record of whoever drops it: keep a ranked guard within the task that took it (a guard moved to
// another task and dropped there leaves the first task counting it).
//
// Release builds (NDEBUG) keep no records. The lock and guard types have the same layout in both builds, so
// that code built with either setting may share them: only the checks differ.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace klib {

#ifdef NDEBUG
inline constexpr bool kLockRankChecks = false;
#else
inline constexpr bool kLockRankChecks = true;
#endif

// A lock's place in its library's order, 1 to 63; 0 is unranked.
struct LockRank {
  uint8_t value = 0;
};

// The ranked locks one task holds, counted per rank. A guard moved to another task may release from another
// thread: the counts are atomic.
struct HeldRanks {
  std::array<std::atomic<uint16_t>, 64> count{};
};

namespace detail {

// Makes `slot` the record in which acquisitions on this thread count, until the scope ends. The runtime
// opens one around every poll of a task and `block_on` around its whole run.
class HeldRanksScope {
 public:
  explicit HeldRanksScope(std::shared_ptr<HeldRanks>* slot);
  HeldRanksScope(const HeldRanksScope&) = delete;
  HeldRanksScope& operator=(const HeldRanksScope&) = delete;
  ~HeldRanksScope();

 private:
  std::shared_ptr<HeldRanks>* previous_;
};

// Ends the process when a lock of `rank` may not be taken now.
void check_rank(LockRank rank);

}  // namespace detail

// A guard's share of the record: counts one held lock of its rank from its construction to its release.
// A guard of a release build holds rank 0, which counts nothing.
class RankHold {
 public:
  RankHold() = default;
  explicit RankHold(LockRank rank) {
    if (rank.value != 0) take(rank.value);
  }
  RankHold(RankHold&& other) noexcept : rank_(std::exchange(other.rank_, 0)) {}
  RankHold& operator=(RankHold&& other) noexcept {
    if (this != &other) {
      release();
      rank_ = std::exchange(other.rank_, 0);
    }
    return *this;
  }
  ~RankHold() { release(); }
  void release() {
    if (rank_ != 0) give_back(std::exchange(rank_, 0));
  }

 private:
  void take(uint8_t rank);
  static void give_back(uint8_t rank);

  uint8_t rank_ = 0;  // the rank counted, 0 when the hold counts nothing
};

// Checks (debug builds) that a lock of `rank` may be taken now; a lock that waits checks before it waits.
inline void check_lock_rank(LockRank rank) {
  if constexpr (kLockRankChecks) {
    if (rank.value != 0) detail::check_rank(rank);
  }
}

}  // namespace klib
