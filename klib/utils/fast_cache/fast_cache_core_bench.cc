// FastCacheCore against the textbook LRU (a hash map of key -> list node, the list in use order) on the
// same key streams. Both use the same hasher and reuse the evicted entry's row id; the list peer also
// reuses the evicted node, so neither allocates once warm.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <list>
#include <random>
#include <unordered_map>
#include <vector>

#include "klib/utils/fast_cache/fast_cache_core.h"

namespace klib {
namespace {

struct Size {
  float width;
  float height;
};

class ListLru {
 public:
  struct Entry {
    uint64_t key;
    uint64_t row;
    Size value;
  };

  explicit ListLru(uint64_t capacity) : capacity_(capacity) { index_.reserve(capacity); }

  Entry* get(uint64_t key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.end(), order_, it->second);
    return &*it->second;
  }

  Entry& get_or_insert(uint64_t key, Size value) {
    if (Entry* hit = get(key)) return *hit;
    if (order_.size() >= capacity_) {
      auto oldest = order_.begin();
      index_.erase(oldest->key);
      oldest->key = key;
      oldest->value = value;
      order_.splice(order_.end(), order_, oldest);
    } else {
      order_.push_back(Entry{key, rows_++, value});
    }
    auto last = std::prev(order_.end());
    index_.emplace(key, last);
    return *last;
  }

 private:
  uint64_t capacity_;
  uint64_t rows_ = 0;
  std::list<Entry> order_;
  std::unordered_map<uint64_t, std::list<Entry>::iterator, FxHash32> index_;
};

using Core = FastCacheCore<uint64_t, Size>;

enum Stream : int64_t {
  kUniform = 0,  // keys uniform over twice the capacity: about half the lookups hit
  kSkewed = 1,   // 90% from a hot set of half the capacity, 10% from a cold range 16 times the capacity
};

std::vector<uint64_t> key_stream(uint64_t capacity, int64_t kind) {
  std::mt19937_64 rng(42);
  std::vector<uint64_t> keys(1 << 16);
  for (auto& k : keys) {
    if (kind == kUniform) {
      k = rng() % (2 * capacity);
    } else {
      uint64_t hot = std::max<uint64_t>(capacity / 2, 1);
      k = rng() % 10 == 0 ? hot + rng() % (16 * capacity) : rng() % hot;
    }
  }
  return keys;
}

template <class Cache>
void BM_GetOrInsert(benchmark::State& state) {
  uint64_t capacity = state.range(0);
  auto keys = key_stream(capacity, state.range(1));
  Cache cache(capacity);
  size_t i = 0;
  for (auto _ : state) {
    uint64_t key = keys[i++ & (keys.size() - 1)];
    auto& entry = cache.get_or_insert(key, Size{static_cast<float>(key), 1.0f});
    benchmark::DoNotOptimize(entry.row);
  }
  state.SetItemsProcessed(state.iterations());
}

// Lookups only, every key resident: the cost of moving an entry to the back.
template <class Cache>
void BM_GetHit(benchmark::State& state) {
  uint64_t capacity = state.range(0);
  Cache cache(capacity);
  for (uint64_t k = 0; k < capacity; ++k) cache.get_or_insert(k, Size{1.0f, 1.0f});
  std::mt19937_64 rng(7);
  std::vector<uint64_t> keys(1 << 16);
  for (auto& k : keys) k = rng() % capacity;
  size_t i = 0;
  for (auto _ : state) {
    auto* entry = cache.get(keys[i++ & (keys.size() - 1)]);
    benchmark::DoNotOptimize(entry);
  }
  state.SetItemsProcessed(state.iterations());
}

void CapacitiesAndStreams(benchmark::internal::Benchmark* b) {
  b->ArgNames({"capacity", "stream"});
  for (int64_t capacity : {8, 1024, 65536}) {
    for (int64_t stream : {kUniform, kSkewed}) b->Args({capacity, stream});
  }
}

BENCHMARK(BM_GetOrInsert<Core>)->Apply(CapacitiesAndStreams);
BENCHMARK(BM_GetOrInsert<ListLru>)->Apply(CapacitiesAndStreams);
BENCHMARK(BM_GetHit<Core>)->ArgName("capacity")->Arg(8)->Arg(1024)->Arg(65536);
BENCHMARK(BM_GetHit<ListLru>)->ArgName("capacity")->Arg(8)->Arg(1024)->Arg(65536);

}  // namespace
}  // namespace klib
