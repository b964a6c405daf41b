#include "klib/utils/collections/queues/loose_ring_queue.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <random>
#include <vector>

namespace klib {
namespace {

// Plays the owner: keeps every item's position, as the cache's index does, and applies the remap table
// whenever the queue reports a move.
class Owner {
 public:
  LooseRingQueue<int> q;
  std::map<int, uint64_t> pos;
  std::list<int> order;  // front to back
  int moves = 0;

  LooseRingQueue<int>::Placed push(int item) {
    auto placed = q.push_back(item);
    settle(placed.moved);
    pos[item] = placed.pos;
    order.push_back(item);
    return placed;
  }
  LooseRingQueue<int>::Placed touch(int item) {
    auto placed = q.touch(pos.at(item));
    settle(placed.moved);
    pos[item] = placed.pos;
    order.remove(item);
    order.push_back(item);
    return placed;
  }
  std::optional<int> pop() {
    auto item = q.pop_front();
    if (item) {
      EXPECT_EQ(*item, order.front());
      order.pop_front();
      pos.erase(*item);
    }
    return item;
  }
  bool shrink(uint64_t n) {
    bool moved = q.shrink_to(n);
    settle(moved);
    return moved;
  }

  // Every stored position still holds its item, and the queue order is the model's.
  void check() {
    ASSERT_EQ(q.live(), order.size());
    for (auto [item, p] : pos) ASSERT_EQ(q.at(p), item);
    std::vector<int> seen;
    q.for_each([&](int item) { seen.push_back(item); });
    ASSERT_EQ(seen, std::vector<int>(order.begin(), order.end()));
    ASSERT_LE(q.used(), q.len());
  }

 private:
  void settle(bool moved) {
    if (!moved) return;
    ++moves;
    for (auto& [item, p] : pos) p = q.remap()[p];
    q.trim_work_vectors();
  }
};

TEST(LooseRingQueue, TouchingTheLastItemChangesNothing) {
  Owner o;
  o.push(1);
  o.push(2);
  auto placed = o.touch(2);
  EXPECT_EQ(placed.pos, 1u);
  EXPECT_FALSE(placed.moved);
  EXPECT_EQ(o.q.used(), 2u);
  o.check();
}

TEST(LooseRingQueue, FullRingWithHolesInFrontTrimsThem) {
  Owner o;
  for (int i = 0; i < 4; ++i) o.push(i);
  // Touching the front item each time leaves the holes at the front.
  for (int i = 0; o.q.used() < 16; ++i) o.touch(i % 4);
  ASSERT_EQ(o.q.len(), 16u);
  auto before = o.pos;
  auto placed = o.touch(o.order.front());
  EXPECT_FALSE(placed.moved);
  EXPECT_EQ(o.q.len(), 16u);
  for (auto [item, p] : before) {
    if (item != o.order.back()) {
      EXPECT_EQ(o.pos[item], p);
    }
  }
  o.check();
}

// Builds a ring of `len` slots whose span is full, holding `items` items, with an item at its front that
// is never touched and the last touched item at its back.
Owner full_span_with_holes(uint64_t len, int items) {
  Owner o;
  int next = 1000;
  while (o.q.len() < len) o.push(next++);
  while (o.pop()) {
  }
  for (int i = 0; i < items; ++i) o.push(i);
  for (int i = 0; o.q.used() < o.q.len(); ++i) o.touch(1 + i % (items - 1));
  return o;
}

TEST(LooseRingQueue, SparseFullRingCompacts) {
  Owner o = full_span_with_holes(64, 10);
  ASSERT_EQ(o.q.len(), 64u);
  ASSERT_EQ(o.q.used(), 64u);
  std::vector<int> order(o.order.begin(), o.order.end());
  auto placed = o.push(10);  // 2 x 10 + 2 < 64
  EXPECT_TRUE(placed.moved);
  EXPECT_EQ(o.q.len(), 64u);
  EXPECT_EQ(placed.pos, 10u);
  for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(o.pos[order[k]], k);
  EXPECT_EQ(o.q.head(), 0u);
  o.check();
}

TEST(LooseRingQueue, DenseFullRingGrowsAndMovesOnlyTheWrappedPart) {
  Owner o;
  for (int i = 0; i < 16; ++i) o.push(i);
  for (int i = 0; i < 3; ++i) o.pop();
  for (int i = 16; i < 19; ++i) o.push(i);  // wraps to positions 0, 1, 2
  ASSERT_EQ(o.q.head(), 3u);
  ASSERT_EQ(o.q.used(), 16u);
  auto before = o.pos;
  // Taking item 8 out leaves 15 items and one hole inside the span: 2 x 15 + 2 >= 16, so the ring grows.
  auto placed = o.touch(8);
  EXPECT_TRUE(placed.moved);
  EXPECT_EQ(o.q.len(), 32u);
  EXPECT_EQ(o.q.head(), 19u);
  for (auto [item, p] : before) {
    if (item == 8) continue;
    EXPECT_EQ(o.pos[item], p < 3 ? p : p + 16) << item;
  }
  EXPECT_EQ(placed.pos, 3u);
  o.check();
}

TEST(LooseRingQueue, ShrinkKeepsTwiceTheItems) {
  Owner o;
  for (int i = 0; i < 129; ++i) o.push(i);
  ASSERT_EQ(o.q.len(), 256u);
  for (int i = 0; i < 109; ++i) o.pop();
  EXPECT_TRUE(o.shrink(8));
  EXPECT_EQ(o.q.len(), 40u);
  EXPECT_EQ(o.q.slot_capacity(), 40u);
  EXPECT_EQ(o.pos[109], 0u);
  o.check();
  // Never below 16 slots.
  while (o.pop()) {
  }
  o.shrink(0);
  EXPECT_EQ(o.q.len(), 16u);
  EXPECT_FALSE(o.q.pop_front());
}

// An empty span whose head sits exactly where the ring is cut must not leave head outside the ring.
TEST(LooseRingQueue, ShrinkCutAtTheHeadOfAnEmptySpan) {
  Owner o;
  for (int i = 0; i < 40; ++i) o.push(i);
  while (o.pop()) {
  }
  ASSERT_EQ(o.q.head(), 40u);
  o.shrink(40);
  ASSERT_EQ(o.q.len(), 40u);
  EXPECT_LT(o.q.head(), o.q.len());
  o.push(1);
  o.push(2);
  o.check();
  EXPECT_EQ(o.pop(), 1);
  EXPECT_EQ(o.pop(), 2);
}

TEST(LooseRingQueue, ClearKeepsTheRing) {
  Owner o;
  for (int i = 0; i < 40; ++i) o.push(i);
  o.q.clear();
  EXPECT_EQ(o.q.len(), 64u);
  EXPECT_EQ(o.q.live(), 0u);
  EXPECT_FALSE(o.q.pop_front());
  EXPECT_EQ(o.q.push_back(5).pos, 0u);
}

// Random pushes, touches, pops and shrinks, checked against a list after every step: trimming,
// compaction and growth with and without wrapping all happen along the way.
TEST(LooseRingQueue, MatchesAListUnderRandomUse) {
  std::mt19937 rng(11);
  Owner o;
  int next = 0;
  for (int step = 0; step < 20000; ++step) {
    uint32_t r = rng() % 100;
    bool grow_phase = (step / 2000) % 2 == 0;
    if (o.order.empty() || r < (grow_phase ? 30u : 10u)) {
      o.push(next++);
    } else if (r < 85) {
      auto it = o.order.begin();
      std::advance(it, rng() % o.order.size());
      o.touch(*it);
    } else if (r < 99) {
      o.pop();
    } else {
      o.shrink(rng() % 64);
    }
    ASSERT_NO_FATAL_FAILURE(o.check()) << "step " << step;
  }
  EXPECT_GT(o.moves, 10);
}

}  // namespace
}  // namespace klib
