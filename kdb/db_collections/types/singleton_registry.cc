#include "kdb/db_collections/types/singleton_registry.h"

#include <unordered_map>

#include "klib/sync/locks/tiny_lock.h"
#include "klib/utils/map_utils/fnv1a.h"

namespace kdb {

uint64_t registry_hash(const RegistryKey& key) {
  klib::Fnv1a64 h;
  h.write_int<uint64_t>(key.box_identity);
  h.write_int<uint16_t>(key.type_key);
  return h.finish();
}

DBError type_key_duplicated_error() { return DBError::err(GeneralError(std::string("Type key duplicated"))); }

namespace detail {
namespace {

struct Entry {
  std::shared_ptr<void> state;  // the registry's own reference
  std::type_index type;
};

struct KeyHash {
  size_t operator()(const RegistryKey& key) const { return registry_hash(key); }
};

using Registry = klib::TinyLock<std::unordered_map<RegistryKey, Entry, KeyHash>>;

// Created on first use and never destroyed, so that handles dropped during process exit still find it.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// Probe under the lock: the state as a new reference, nothing, or the type failure.
DBResult<std::shared_ptr<void>> find(const std::unordered_map<RegistryKey, Entry, KeyHash>& map, const RegistryKey& key,
                                     std::type_index type) {
  auto it = map.find(key);
  if (it == map.end()) return std::shared_ptr<void>();
  if (it->second.type != type) return std::unexpected(type_key_duplicated_error());
  return it->second.state;
}

}  // namespace

DBResult<std::shared_ptr<void>> registry_get(const RegistryKey& key, std::type_index type) {
  auto map = registry().lock();
  return find(*map, key, type);
}

DBResult<std::shared_ptr<void>> registry_get_or_insert(const RegistryKey& key, std::type_index type,
                                                       std::shared_ptr<void> fresh) {
  auto map = registry().lock();
  auto found = find(*map, key, type);
  if (!found || *found) {
    // The fresh state was never registered; it is destroyed after the lock is let go, since destroying it
    // releases the handles it holds, which takes the lock again.
    map.unlock();
    fresh.reset();
    return found;
  }
  map->emplace(key, Entry{fresh, type});
  return fresh;
}

void registry_release(const RegistryKey& key, std::shared_ptr<void> own) {
  std::shared_ptr<void> registered;
  {
    auto map = registry().lock();
    // The holder test and the removal are one step under the lock, and every registered state loses its
    // references under it too, so a count of two really means this handle and the registry's.
    if (own.use_count() > 2) {
      own.reset();  // never the last reference
      return;
    }
    auto it = map->find(key);
    if (it != map->end() && it->second.state == own) {
      registered = std::move(it->second.state);
      map->erase(it);
    }
  }
  // `own` and `registered` go here, outside the lock; the state dies with the last of them.
}

}  // namespace detail
}  // namespace kdb
