/*
 * Exercises the registry through its public handles, with small fake states that count their live
 * instances in `g_live`, so a test can tell a destroyed state from one that is merely
 * unregistered. `open` asks get first and get_or_insert second, and the handle it returns keeps
 * the entry registered until it is dropped. The counter is shared by the tests, so they compare it
 * with a value read beforehand instead of with zero.
 */
#include "kdb/db_collections/types/singleton_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "klib/utils/map_utils/fnv1a.h"

namespace kdb {
namespace {

// Atomic because the concurrent test builds and destroys states from six threads at once.
std::atomic<int> g_live{0};

// A collection state counting its live instances; `Tag` makes distinct state types of one family.
template <int Tag, uint16_t Key = 5>
struct State {
  // StateA and StateB both take the default key 5, so on one box they meet at the same registry
  // key and differ only in their typeid.
  static constexpr uint16_t kTypeKey = Key;
  explicit State(DBBox b, int value = 0) : b(std::move(b)), value(value) { ++g_live; }
  ~State() { --g_live; }
  const DBBox& registry_box() const { return b; }
  DBBox b;
  int value;
};
using StateA = State<0>;
using StateB = State<1>;

// The registry keys a box by the address of its shared record, so two boxes made here with equal
// contents still have different keys.
DBBox new_box() { return DBBox(new_box_meta(ChunkList{}, 0, 0, 0, 128)); }

// Opens as a collection does: the registered state, else a fresh one.
template <class S>
SingletonColl<S> open(const DBBox& box, int value = 0) {
  auto got = SingletonRegistry::get<S>(box);
  EXPECT_TRUE(got);
  // The first star passes the error layer, the second the optional. Moving the handle out leaves
  // an empty one, whose destructor returns without a release.
  if (*got) return std::move(**got);
  // The lock is free between get and this call, so another thread may register first; its state
  // then comes back and the one built with `value` is discarded.
  auto won = SingletonRegistry::get_or_insert(std::make_shared<S>(box, value));
  EXPECT_TRUE(won);
  return std::move(*won);
}

TEST(RegistryHash, IsFnv1aOverIdentityThenTypeKey) {
  RegistryKey key{0x1122334455667788u, 0x0305};
  // The type key 0x0305 is hashed low byte first, as 05 03, after the eight identity bytes.
  const uint8_t bytes[] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x05, 0x03};
  klib::Fnv1a64 h;
  h.write_raw(bytes, sizeof bytes);
  EXPECT_EQ(registry_hash(key), h.finish());
  // The same type key with its two bytes swapped must hash differently, so byte order matters.
  EXPECT_NE(registry_hash(key), registry_hash({key.box_identity, 0x0503}));
}

TEST(SingletonRegistry, OneStatePerBoxUntilTheLastHandleGoes) {
  auto box = new_box();
  int before = g_live;
  {
    auto first = open<StateA>(box, 1);
    // The value 2 reaches no state: get finds the first one, so nothing new is built.
    auto second = open<StateA>(box, 2);
    EXPECT_EQ(first.get(), second.get());
    second->value = 7;
    EXPECT_EQ(first->value, 7);
    EXPECT_EQ(g_live, before + 1);
    { auto clone = first; }
    // Dropping the clone left the entry alone: at its release the count was four (first, second,
    // the clone and the registry), above the two that mark a last handle.
    EXPECT_TRUE(SingletonRegistry::get<StateA>(box).value().has_value());
  }
  EXPECT_EQ(g_live, before);
  EXPECT_FALSE(SingletonRegistry::get<StateA>(box).value().has_value());
  // The next open builds afresh.
  EXPECT_EQ(open<StateA>(box, 3)->value, 3);
}

TEST(SingletonRegistry, OtherBoxesAndFamiliesHaveTheirOwnStates) {
  auto box = new_box();
  auto other = new_box();
  auto a = open<StateA>(box);
  auto b = open<StateA>(other);
  // Key 8 on the same box is a separate entry beside the one with key 5, so neither type check nor
  // sharing applies between them.
  auto varint = open<State<0, 8>>(box);
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(static_cast<void*>(a.get()), static_cast<void*>(varint.get()));
}

TEST(SingletonRegistry, AnotherTypeOnTheSameKeyIsRefused) {
  auto box = new_box();
  auto a = open<StateA>(box, 1);
  auto got = SingletonRegistry::get<StateB>(box);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Err: Type key duplicated");
  // Read while `a` is alive, so an unchanged count below means the refused StateB was destroyed
  // and StateA was not.
  int before = g_live;
  auto inserted = SingletonRegistry::get_or_insert(std::make_shared<StateB>(box));
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().kind(), DBErrorKind::Err);
  EXPECT_EQ(g_live, before);  // the refused state is discarded
  // The refused insert did not disturb the entry: a rebuilt state would carry the default value 0.
  EXPECT_EQ(open<StateA>(box)->value, 1);
}

TEST(SingletonRegistry, LosingOpenerIsDiscardedWithoutTouchingTheWinner) {
  auto box = new_box();
  // Calls get_or_insert without the get in `open`, which reproduces an opener whose lookup found
  // nothing before another one registered.
  auto winner = SingletonRegistry::get_or_insert(std::make_shared<StateA>(box, 1)).value();
  auto loser = SingletonRegistry::get_or_insert(std::make_shared<StateA>(box, 2)).value();
  EXPECT_EQ(loser.get(), winner.get());
  EXPECT_EQ(loser->value, 1);
  EXPECT_TRUE(SingletonRegistry::get<StateA>(box).value().has_value());
}

// A state that holds the handle of the collection it is built on, as layered collections do.
struct Layered {
  // Differs from StateA's key 5, so the layered state and its base have separate entries although
  // both are keyed by the same box.
  static constexpr uint16_t kTypeKey = 3;
  const DBBox& registry_box() const { return base->b; }
  SingletonColl<StateA> base;
};

TEST(SingletonRegistry, LayeredStateReleasesItsComponentWhenDestroyed) {
  auto box = new_box();
  int before = g_live;
  {
    // The StateA handle moves into the layered state, which keeps the base registered for as long
    // as the layered state lives.
    auto layered = SingletonRegistry::get_or_insert(std::make_shared<Layered>(open<StateA>(box))).value();
    EXPECT_TRUE(SingletonRegistry::get<StateA>(box).value().has_value());
    // A losing layered opener drops its component handle outside the registry lock.
    auto again = SingletonRegistry::get_or_insert(std::make_shared<Layered>(open<StateA>(box))).value();
    EXPECT_EQ(again.get(), layered.get());
  }
  // One drop clears both entries: the last layered handle destroys the state, and its `base`
  // member then releases StateA through the registry in turn.
  EXPECT_FALSE(SingletonRegistry::get<StateA>(box).value().has_value());
  EXPECT_FALSE(SingletonRegistry::get<Layered>(box).value().has_value());
  EXPECT_EQ(g_live, before);
}

TEST(SingletonRegistry, ConcurrentOpensAndDropsShareOneState) {
  auto box = new_box();
  int before = g_live;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // The entry may vanish and be rebuilt between rounds, since no handle outlives its round;
        // within a round `held` pins it.
        auto held = open<StateA>(box);
        // While one handle lives, every open must find its state.
        auto again = open<StateA>(box);
        if (again.get() != held.get()) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
  // Two threads dropping the last two handles together must not each count the other's reference
  // and both leave the entry behind.
  EXPECT_FALSE(SingletonRegistry::get<StateA>(box).value().has_value());
  EXPECT_EQ(g_live, before);
}

}  // namespace
}  // namespace kdb
