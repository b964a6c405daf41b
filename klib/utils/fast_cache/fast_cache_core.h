#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "klib/utils/collections/fatal.h"
#include "klib/utils/collections/queues/loose_ring_queue.h"
#include "klib/utils/map_utils/fx_hash.h"

namespace klib {

// A key-value cache with a capacity and least-recently-used eviction, in which every entry also owns a
// small row id that stays valid while the entry lives and is reused after it leaves. The entries sit in a
// LooseRingQueue in order of last use (front = least recently used); a hash index maps each key to its
// entry's ring position. Hits and misses are constant time apart from the ring's occasional compaction or
// growth, which rewrites every stored position in one pass. Used from one thread at a time.
template <class K, class V, class Hash = FxHash32>
class FastCacheCore {
 public:
  struct Entry {
    K key;
    uint64_t row;
    V value;
  };

  // An empty cache; its index holds `capacity` keys without growing.
  explicit FastCacheCore(uint64_t capacity) : capacity_(capacity) { index_.reserve(capacity); }

  // The key's entry, made most recently used; null on a miss. The pointer is valid until the next
  // change of the cache.
  Entry* get(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    auto placed = queue_.touch(it->second);
    if (placed.moved) apply_move();
    it->second = placed.pos;
    return &queue_.at(placed.pos);
  }

  // On a hit, the stored entry (value unchanged); on a miss, a new entry holding the value, after the
  // least recently used entry was evicted when the cache is full. Either is made most recently used.
  Entry& get_or_insert(const K& key, V value) {
    if (Entry* hit = get(key)) return *hit;
    auto slot = index_.emplace(key, 0).first;  // position set below
    std::optional<Entry> evicted;
    if (queue_.live() >= capacity_) {
      evicted = queue_.pop_front();
      if (!evicted) container_fatal("FastCacheCore is full but its queue holds no entry");
    }
    auto placed = queue_.push_back(Entry{key, 0, std::move(value)});
    if (placed.moved) apply_move();
    Entry& entry = queue_.at(placed.pos);
    if (evicted) {
      entry.row = evicted->row;
    } else if (!free_rows_.empty()) {
      entry.row = free_rows_.back();
      free_rows_.pop_back();
    } else {
      entry.row = rows_len_++;
    }
    slot->second = placed.pos;
    if (evicted && index_.erase(evicted->key) != 1) container_fatal("evicted key missing from the FastCacheCore index");
    return entry;
  }

  // Evicts least recently used entries until at most n remain, their row ids going to the free list;
  // then n is the capacity.
  void evict_to_capacity(uint64_t n) {
    while (queue_.live() > n) {
      std::optional<Entry> evicted = queue_.pop_front();
      if (!evicted) container_fatal("FastCacheCore counts entries its queue does not hold");
      if (index_.erase(evicted->key) != 1) container_fatal("evicted key missing from the FastCacheCore index");
      free_rows_.push_back(evicted->row);
    }
    capacity_ = n;
  }

  // Gives memory back and renumbers row ids so that they are dense; never evicts.
  void shrink_to(uint64_t n) {
    bool compacted = queue_.shrink_to(n);
    uint64_t live = queue_.live();
    if (live < rows_len_) {
      // Every id below rows_len_ is either a live entry's or on the free list, so the list holds an id
      // below `live` for every live entry whose id is not below it.
      queue_.for_each([&](Entry& entry) {
        if (entry.row < live) return;
        for (;;) {
          if (free_rows_.empty()) container_fatal("FastCacheCore free rows ran out while renumbering");
          uint64_t id = free_rows_.back();
          free_rows_.pop_back();
          if (id < live) {
            entry.row = id;
            return;
          }
        }
      });
      free_rows_ = {};
      if (live > 1) free_rows_.reserve(live / 2);
      rows_len_ = live;
    }
    if (index_.empty() && live == 0) {
      index_ = Index();
    } else {
      index_.rehash(0);  // the smallest table for the keys it holds
    }
    if (compacted) apply_move();
  }

  // Removes every entry and forgets every row id; the capacity and allocated memory stay.
  void clear() {
    queue_.clear();
    index_.clear();
    rows_len_ = 0;
    free_rows_.clear();
  }

  uint64_t len() const { return queue_.live(); }
  uint64_t capacity() const { return capacity_; }
  // Row ids in use or free since the last shrink or clear.
  uint64_t rows_len() const { return rows_len_; }
  const std::vector<uint64_t>& free_rows() const { return free_rows_; }
  const LooseRingQueue<Entry>& queue() const { return queue_; }

 private:
  using Index = std::unordered_map<K, uint64_t, Hash>;

  void apply_move() {
    const auto& remap = queue_.remap();
    for (auto& [key, pos] : index_) pos = remap[pos];
    queue_.trim_work_vectors();
  }

  uint64_t rows_len_ = 0;
  std::vector<uint64_t> free_rows_;
  LooseRingQueue<Entry> queue_;
  uint64_t capacity_;
  Index index_;
};

}  // namespace klib
