#include "klib/sync/locks/lock_rank.h"

#include <string>
#include <utility>

#include "klib/macros/fatal.h"

namespace klib {

namespace {

// The record of the task being polled here (or of the running `block_on`); null outside them.
thread_local std::shared_ptr<HeldRanks>* t_task_slot = nullptr;
// The record of code that runs outside a task.
thread_local std::shared_ptr<HeldRanks> t_thread_record;

std::shared_ptr<HeldRanks>& current_slot() { return t_task_slot ? *t_task_slot : t_thread_record; }

}  // namespace

namespace detail {

HeldRanksScope::HeldRanksScope(std::shared_ptr<HeldRanks>* slot) : previous_(std::exchange(t_task_slot, slot)) {}

HeldRanksScope::~HeldRanksScope() { t_task_slot = previous_; }

void check_rank(LockRank rank) {
  const auto& held = current_slot();
  if (!held) return;
  for (size_t r = held->count.size(); r-- > size_t(rank.value) + 1;) {
    if (held->count[r].load(std::memory_order_relaxed) != 0) {
      fatal("lock order: rank " + std::to_string(rank.value) + " taken while rank " + std::to_string(r) + " is held");
    }
  }
}

}  // namespace detail

void RankHold::take(uint8_t rank) {
  if (rank > 63) fatal("lock rank " + std::to_string(rank) + " is past the highest, 63");
  auto& slot = current_slot();
  if (!slot) slot = std::make_shared<HeldRanks>();
  slot->count[rank].fetch_add(1, std::memory_order_relaxed);
  rank_ = rank;
}

void RankHold::give_back(uint8_t rank) {
  // Released into the record of the task that releases: the one that took it, unless the guard was moved.
  auto& slot = current_slot();
  if (!slot) return;
  auto& count = slot->count[rank];
  uint16_t n = count.load(std::memory_order_relaxed);
  if (n != 0) count.store(n - 1, std::memory_order_relaxed);
}

}  // namespace klib
