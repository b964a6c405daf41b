#include "klib/utils/map_utils/hash_boost_btree_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace klib {
namespace {

TEST(Fnv1a64, KnownValuesAndFeedingRules) {
  auto raw = [](std::string_view s) {
    Fnv1a64 h;
    h.write_raw(s.data(), s.size());
    return h.finish();
  };
  EXPECT_EQ(raw(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(raw("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(raw("foobar"), 0x85944171f73967e8ULL);

  // Integers at full width, little-endian; byte strings as a u64 length then the bytes.
  EXPECT_EQ(fnv1a_hash_of(uint32_t{0x64636261}), raw("abcd"));
  EXPECT_EQ(fnv1a_hash_of(uint8_t{'a'}), raw("a"));
  EXPECT_EQ(fnv1a_hash_of(std::string_view("ab")), raw(std::string_view("\2\0\0\0\0\0\0\0ab", 10)));
  std::vector<uint8_t> bytes{'a', 'b'};
  EXPECT_EQ(fnv1a_hash_of(std::span<const uint8_t>(bytes)), fnv1a_hash_of(std::string_view("ab")));

  enum class Kind : uint8_t { kPlain, kScaled };
  EXPECT_EQ(fnv1a_hash_of(Kind::kScaled), fnv1a_hash_of(uint64_t{1}));
  EXPECT_EQ(fnv1a_hash_of(true), fnv1a_hash_of(uint8_t{1}));

  // Paths that compare equal hash equal.
  std::filesystem::path doubled("/img//a.png"), single("/img/a.png");
  ASSERT_EQ(doubled, single);
  EXPECT_EQ(fnv1a_hash_of(doubled), fnv1a_hash_of(single));
  EXPECT_NE(fnv1a_hash_of(single), fnv1a_hash_of(std::filesystem::path("img/a.png")));
}

// A key whose hash covers only its bucket: keys of one bucket collide, while equality and order see the
// whole key. `origin` takes no part in either; it shows which of two equal keys the map kept.
struct BucketKey {
  uint32_t bucket;
  std::string name;
  std::string origin;
  friend bool operator==(const BucketKey& a, const BucketKey& b) { return a.bucket == b.bucket && a.name == b.name; }
  friend std::weak_ordering operator<=>(const BucketKey& a, const BucketKey& b) {
    if (auto c = a.bucket <=> b.bucket; c != 0) return c;
    return a.name <=> b.name;
  }
  friend void feed_hash(Fnv1a64& h, const BucketKey& k) { h.write_int(k.bucket); }
};

TEST(HashBoostBTreeMap, CollidingKeysLiveSideBySide) {
  HashBoostBTreeMap<BucketKey, int> map;
  EXPECT_EQ(map.get(BucketKey{1, "a", ""}), nullptr);
  // Enough keys per bucket that the colliding runs span several tree nodes.
  for (uint32_t bucket = 0; bucket < 10; ++bucket) {
    for (int i = 0; i < 30; ++i) {
      EXPECT_FALSE(map.insert(BucketKey{bucket, std::to_string(i), ""}, static_cast<int>(bucket) * 100 + i));
    }
  }
  EXPECT_EQ(map.len(), 300u);
  for (uint32_t bucket = 0; bucket < 10; ++bucket) {
    for (int i = 0; i < 30; ++i) {
      int* v = map.get(BucketKey{bucket, std::to_string(i), ""});
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, static_cast<int>(bucket) * 100 + i);
    }
  }
  EXPECT_EQ(map.get(BucketKey{3, "missing", ""}), nullptr);
  EXPECT_EQ(map.get(BucketKey{99, "0", ""}), nullptr);
}

TEST(HashBoostBTreeMap, InsertOfAnEqualKeyKeepsTheStoredKey) {
  HashBoostBTreeMap<BucketKey, int> map;
  EXPECT_FALSE(map.insert(BucketKey{1, "k", "first"}, 10));
  auto displaced = map.insert(BucketKey{1, "k", "second"}, 20);
  ASSERT_TRUE(displaced);
  EXPECT_EQ(displaced->first.origin, "second");  // the given key comes back, the stored one stays
  EXPECT_EQ(displaced->second, 10);
  EXPECT_EQ(*map.get(BucketKey{1, "k", ""}), 20);
  EXPECT_EQ(map.len(), 1u);
}

TEST(HashBoostBTreeMap, BorrowedLookup) {
  HashBoostBTreeMap<std::string, int> map;
  map.insert(std::string("alpha"), 1);
  map.insert(std::string("beta"), 2);
  EXPECT_EQ(*map.get(std::string_view("beta")), 2);
  EXPECT_EQ(map.get(std::string_view("gamma")), nullptr);
}

// --- Registries -----------------------------------------------------------------------------------

// Counts live values and, in single-threaded tests, checks that none is destroyed while its registry's
// lock is held.
template <class Registry>
struct TrackedValue {
  static inline std::atomic<int> live{0};
  int id;
  explicit TrackedValue(int i) : id(i) { ++live; }
  TrackedValue(TrackedValue&& o) noexcept : id(o.id) { ++live; }
  TrackedValue(const TrackedValue&) = delete;
  ~TrackedValue() {
    --live;
    if constexpr (Registry::kCheckLock) {
      auto& lock = Registry::global();
      // The guard, if taken, lets go at once.
      EXPECT_TRUE(lock.try_lock().has_value()) << "value destroyed under its registry's lock";
    }
  }
};

template <int N>
struct TestTag {};

template <int N>
struct TestRegistry {
  static constexpr bool kCheckLock = N != 5;  // registry 5 is shared by threads
  using R = HashBoostRegistry<std::string, TrackedValue<TestRegistry>, TestTag<N>>;
  static TinyLock<typename R::Map>& global() { return R::global(); }
};

template <int N>
using Reg = typename TestRegistry<N>::R;

template <int N>
int live_values() {
  return TrackedValue<TestRegistry<N>>::live.load();
}

template <int N>
size_t registered() {
  return Reg<N>::global().lock()->len();
}

TEST(HashBoostRegistry, LookupMissTouchesNothing) {
  EXPECT_FALSE(Reg<1>::lookup(std::string_view("none")));
  EXPECT_EQ(registered<1>(), 0u);
}

TEST(HashBoostRegistry, LastUserReleaseRemovesAndDestroys) {
  using R = Reg<2>;
  auto first = R::insert("img", TrackedValue<TestRegistry<2>>(7));
  EXPECT_EQ(first.holders(), 2);  // the registry's and ours
  EXPECT_EQ(first->id, 7);
  {
    auto second = R::lookup(std::string_view("img"));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, first);
    EXPECT_EQ(first.holders(), 3);
    auto third = *second;  // with two other holders besides the registry, a drop only lowers the count
    EXPECT_EQ(third.holders(), 4);
  }
  EXPECT_EQ(first.holders(), 2);
  EXPECT_EQ(registered<2>(), 1u);
  EXPECT_EQ(live_values<2>(), 1);

  { auto gone = std::move(first); }
  EXPECT_FALSE(R::lookup(std::string_view("img")));
  EXPECT_EQ(registered<2>(), 0u);
  EXPECT_EQ(live_values<2>(), 0);
}

TEST(HashBoostRegistry, ReplacedEntryLivesOnForItsHolders) {
  using R = Reg<3>;
  auto old_entry = R::insert("k", TrackedValue<TestRegistry<3>>(1));
  auto new_entry = R::insert("k", TrackedValue<TestRegistry<3>>(2));
  EXPECT_NE(old_entry, new_entry);
  EXPECT_EQ(old_entry->id, 1);
  EXPECT_EQ(old_entry.holders(), 1);  // the registry let go of it
  EXPECT_EQ((*R::lookup(std::string_view("k")))->id, 2);

  { auto gone = std::move(old_entry); }  // finds no stored handle of its own: removes nothing
  EXPECT_EQ(live_values<3>(), 1);
  ASSERT_TRUE(R::lookup(std::string_view("k")));
  EXPECT_EQ((*R::lookup(std::string_view("k")))->id, 2);
  { auto gone = std::move(new_entry); }
  EXPECT_EQ(registered<3>(), 0u);
  EXPECT_EQ(live_values<3>(), 0);
}

TEST(HashBoostRegistry, AssignmentReleasesTheOldEntry) {
  using R = Reg<4>;
  auto h = R::insert("a", TrackedValue<TestRegistry<4>>(1));
  h = R::insert("b", TrackedValue<TestRegistry<4>>(2));
  EXPECT_FALSE(R::lookup(std::string_view("a")));
  EXPECT_EQ(live_values<4>(), 1);
  EXPECT_EQ(h->id, 2);
}

// Colliding keys in a registry: releasing one entry leaves its neighbours of the same hash in place.
struct CollideTag {};
using CollideRegistry = HashBoostRegistry<BucketKey, int, CollideTag>;

TEST(HashBoostRegistry, ReleaseAmongCollidingKeys) {
  std::vector<CollideRegistry::Handle> handles;
  for (int i = 0; i < 20; ++i) handles.push_back(CollideRegistry::insert(BucketKey{5, std::to_string(i), ""}, i));
  for (int i = 0; i < 20; i += 2) handles[i] = CollideRegistry::insert(BucketKey{6, "other", ""}, -1);
  for (int i = 0; i < 20; ++i) {
    auto found = CollideRegistry::lookup(BucketKey{5, std::to_string(i), ""});
    EXPECT_EQ(found.has_value(), i % 2 == 1) << i;
    if (found) {
      EXPECT_EQ(**found, i);
    }
  }
  handles.clear();
  EXPECT_EQ(CollideRegistry::global().lock()->len(), 0u);
}

// A registry whose keys hold handles of another registry, as the texture registries do: releasing its
// entry drops the key under its own lock, which releases the inner handle and takes the inner lock.
struct InnerTag {};
struct OuterTag {};
using InnerRegistry = HashBoostRegistry<std::string, std::string, InnerTag>;
struct OuterKey {
  int token;
  InnerRegistry::Handle source;
  friend bool operator==(const OuterKey&, const OuterKey&) = default;
  friend std::strong_ordering operator<=>(const OuterKey& a, const OuterKey& b) {
    if (auto c = a.token <=> b.token; c != 0) return c;
    return a.source <=> b.source;
  }
  friend void feed_hash(Fnv1a64& h, const OuterKey& k) {
    h.write_int(k.token);
    feed_hash(h, k.source);
  }
};
using OuterRegistry = HashBoostRegistry<OuterKey, int, OuterTag>;

TEST(HashBoostRegistry, NestedRegistriesReleaseInLockOrder) {
  auto image = InnerRegistry::insert("photo", "pixels");
  auto texture = OuterRegistry::insert(OuterKey{1, image}, 42);
  EXPECT_EQ(image.holders(), 3);  // registry, ours, the texture key's
  auto again = OuterRegistry::lookup(OuterKey{1, image});
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, 42);
  EXPECT_FALSE(OuterRegistry::lookup(OuterKey{2, image}));

  { auto gone = std::move(image); }  // the texture key still holds the image
  EXPECT_TRUE(InnerRegistry::lookup(std::string_view("photo")));
  again.reset();
  { auto gone = std::move(texture); }
  EXPECT_EQ(OuterRegistry::global().lock()->len(), 0u);
  EXPECT_FALSE(InnerRegistry::lookup(std::string_view("photo")));
  EXPECT_EQ(InnerRegistry::global().lock()->len(), 0u);
}

// Many threads reach a new registry at once, then look up, build on a miss, insert and let go of a
// small set of keys. Every thread sees the one registry; at the end nothing is left registered or alive.
TEST(HashBoostRegistry, ConcurrentUseFromFirstTouch) {
  using R = Reg<5>;
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<const void*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      seen[t] = &R::global();
      std::vector<R::Handle> held;
      for (int i = 0; i < 2000; ++i) {
        std::string key = std::to_string((i * 7 + t) % 5);
        auto found = R::lookup(std::string_view(key));
        R::Handle h = found ? *found : R::insert(key, TrackedValue<TestRegistry<5>>(i));
        held.push_back(std::move(h));
        if (held.size() > 3) held.erase(held.begin());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
  // Entries whose last two holders dropped together stay registered with only the registry's handle;
  // a lookup and release takes each of them out.
  for (int k = 0; k < 5; ++k) R::lookup(std::string_view(std::to_string(k)));
  EXPECT_EQ(registered<5>(), 0u);
  EXPECT_EQ(live_values<5>(), 0);
}

}  // namespace
}  // namespace klib
