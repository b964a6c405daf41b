#pragma once

#include <atomic>
#include <compare>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "klib/sync/locks/tiny_lock.h"
#include "klib/utils/collections/fatal.h"
#include "klib/utils/map_utils/btree_map.h"
#include "klib/utils/map_utils/fnv1a.h"

namespace klib {

// The stored key of a HashBoostBTreeMap: the key with its FNV-1a 64 hash. The tree orders by hash first,
// so most comparisons are one integer comparison; keys compare in full only when their hashes are equal.
template <class K>
struct HashBoostKey {
  uint64_t hash;
  K key;
};

// Search probe that sorts immediately before every key of its hash.
struct HashBoostProbe {
  uint64_t hash;
};

template <class K>
struct HashBoostOrder {
  std::weak_ordering operator()(const HashBoostKey<K>& stored, const HashBoostKey<K>& other) const {
    if (stored.hash != other.hash) return stored.hash <=> other.hash;
    return std::compare_weak_order_fallback(stored.key, other.key);
  }
  std::weak_ordering operator()(const HashBoostKey<K>& stored, const HashBoostProbe& probe) const {
    if (stored.hash != probe.hash) return stored.hash <=> probe.hash;
    return std::weak_ordering::greater;
  }
};

// An ordered map whose order is the order of the keys' FNV-1a 64 hashes (then the keys' own order).
// A key type needs `feed_hash` and `<=>`; a lookup may use any borrowed form Q of the key that hashes
// exactly as the key does and compares equal to it with `==`, and then allocates nothing.
// Not synchronised: registries keep it behind a TinyLock (HashBoostRegistry below).
template <class K, class V>
class HashBoostBTreeMap {
 public:
  using Tree = BTreeMap<HashBoostKey<K>, V, HashBoostOrder<K>>;

  size_t len() const { return tree_.len(); }

  template <class Q>
  requires requires(const K& k, const Q& q) {
    { k == q } -> std::convertible_to<bool>;
  }
  V* get(const Q& key) {
    uint64_t hash = fnv1a_hash_of(key);
    for (auto it = tree_.lower_bound(HashBoostProbe{hash}); !it.done() && it->key.hash == hash; it.next()) {
      if (it->key.key == key) return &it->value;
    }
    return nullptr;
  }

  // Stores the value under the key. When an equal key is stored already, the stored key stays, its value
  // is replaced, and the given key and the displaced value come back so that the caller chooses when
  // they are dropped.
  std::optional<std::pair<K, V>> insert(K key, V value) {
    uint64_t hash = fnv1a_hash_of(key);
    return insert_hashed(hash, std::move(key), std::move(value));
  }

  // `insert` with the key's hash computed by the caller already.
  std::optional<std::pair<K, V>> insert_hashed(uint64_t hash, K key, V value) {
    auto displaced = tree_.insert(HashBoostKey<K>{hash, std::move(key)}, std::move(value));
    if (!displaced) return std::nullopt;
    return std::pair<K, V>(std::move(displaced->key.key), std::move(displaced->value));
  }

  // Among the entries of the hash, removes the first whose value is a handle to `entry`.
  std::optional<std::pair<K, V>> remove_handle(uint64_t hash, const void* entry) requires requires(const V& v) {
    { v.entry_address() } -> std::convertible_to<const void*>;
  }
  {
    for (auto it = tree_.lower_bound(HashBoostProbe{hash}); !it.done() && it->key.hash == hash; it.next()) {
      if (it->value.entry_address() != entry) continue;
      HashBoostKey<K> found_key = it->key;
      auto removed = tree_.remove(found_key);
      if (!removed || removed->value.entry_address() != entry) {
        container_fatal("HashBoostBTreeMap removed another entry than the one it found");
      }
      return std::pair<K, V>(std::move(removed->key.key), std::move(removed->value));
    }
    return std::nullopt;
  }

 private:
  Tree tree_;
};

template <class K, class V, class Tag>
class HashBoostRegistry;

// The value of a registry entry and the mark set once the entry has left its registry.
template <class V>
struct HashBoostEntry {
  explicit HashBoostEntry(V v) : value(std::move(v)) {}
  V value;
  std::atomic<bool> removed{false};
};

// A counted handle to a registry entry. The registry keeps one handle per entry; users hold the others.
// When the last user lets go, the entry leaves its registry, and its value is destroyed once the
// registry's own handle is gone (outside the registry's lock). Handles compare by identity, order by
// (hash, entry address) and hash as the hash followed by the entry address, so that a handle can be part of
// another registry's key.
template <class K, class V, class Tag = void>
class HashBoostHandle {
 public:
  HashBoostHandle(const HashBoostHandle&) = default;
  HashBoostHandle(HashBoostHandle&&) noexcept = default;
  HashBoostHandle& operator=(HashBoostHandle other) noexcept {
    std::swap(entry_, other.entry_);
    std::swap(hash_, other.hash_);
    return *this;  // `other` releases what this handle held
  }
  ~HashBoostHandle() { release(); }

  const V& operator*() const { return entry_->value; }
  const V* operator->() const { return &entry_->value; }
  uint64_t hash() const { return hash_; }
  const void* entry_address() const { return entry_.get(); }
  // Holders of the entry, the registry's handle included.
  long holders() const { return entry_.use_count(); }

  friend bool operator==(const HashBoostHandle& a, const HashBoostHandle& b) { return a.entry_ == b.entry_; }
  friend std::strong_ordering operator<=>(const HashBoostHandle& a, const HashBoostHandle& b) {
    if (auto c = a.hash_ <=> b.hash_; c != 0) return c;
    return a.address() <=> b.address();
  }
  friend void feed_hash(Fnv1a64& h, const HashBoostHandle& handle) {
    h.write_int<uint64_t>(handle.hash_);
    h.write_int<uint64_t>(handle.address());
  }

 private:
  friend class HashBoostRegistry<K, V, Tag>;
  using Entry = HashBoostEntry<V>;

  HashBoostHandle(std::shared_ptr<Entry> entry, uint64_t hash) : entry_(std::move(entry)), hash_(hash) {}

  uint64_t address() const { return reinterpret_cast<uintptr_t>(entry_.get()); }

  void release() {
    if (!entry_) return;  // moved from
    // Exactly this handle and the registry's: take the entry out. The count is read before the lock is
    // taken; a lookup that hands out a third handle meanwhile only makes that handle outlive the entry's
    // registration, and two holders dropping together may both see 3 and leave the entry registered
    // for the next lookup to reuse.
    if (entry_.use_count() == 2 && !entry_->removed.load(std::memory_order_acquire)) {
      auto map = HashBoostRegistry<K, V, Tag>::global().lock();
      auto removed = map->remove_handle(hash_, entry_.get());
      if (removed) {
        // The registry's handle sees the mark and only lowers the count; the key is dropped under the
        // lock too (a texture key holds a handle of a registry that is locked after this one).
        entry_->removed.store(true, std::memory_order_release);
        removed.reset();
      }
    }
    entry_.reset();  // the last holder destroys the value, never under the registry's lock
  }

  std::shared_ptr<Entry> entry_;
  uint64_t hash_ = 0;
};

// A process-wide registry: one HashBoostBTreeMap from K to handles behind one TinyLock, created on first
// use. `Tag` tells apart registries that share key and value types. The lock is held for one map
// operation only, never while a value is built: a user looks up, builds the value on a miss with the lock
// let go, then inserts; two users that miss together both build, and the second insert wins.
template <class K, class V, class Tag = void>
class HashBoostRegistry {
 public:
  using Handle = HashBoostHandle<K, V, Tag>;
  using Map = HashBoostBTreeMap<K, Handle>;

  // Created exactly once even when several threads reach it together, and never destroyed, so that
  // handles released during process exit still find it.
  static TinyLock<Map>& global() {
    static TinyLock<Map>* const registry = new TinyLock<Map>();
    return *registry;
  }

  template <class Q>
  static std::optional<Handle> lookup(const Q& key) {
    auto map = global().lock();
    if (Handle* found = map->get(key)) return *found;
    return std::nullopt;
  }

  // Registers a new entry holding the value and returns a handle to it. An entry already stored under
  // an equal key leaves the registry but lives on for its holders.
  static Handle insert(K key, V value) {
    uint64_t hash = fnv1a_hash_of(key);
    Handle handle(std::make_shared<typename Handle::Entry>(std::move(value)), hash);
    std::optional<std::pair<K, Handle>> displaced;
    {
      auto map = global().lock();
      displaced = map->insert_hashed(hash, std::move(key), handle);
    }
    // The displaced handle and the rejected key are dropped here, with the lock let go.
    return handle;
  }
};

}  // namespace klib
