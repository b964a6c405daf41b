#pragma once

// The process-wide registry of opened collections: one shared state per (box, collection family), handed
// out as `SingletonColl` handles. The entry goes when the last handle outside the registry is dropped, and
// the next open builds a fresh state from the box.
//
// A state type `S` names its family with `static constexpr uint16_t kTypeKey` and gives the box it is keyed
// by with `const DBBox& registry_box() const` (its own box, or that of the collection it is built on).

#include <cstdint>
#include <memory>
#include <optional>
#include <typeindex>
#include <utility>

#include "kdb/db_storage/db_error.h"
#include "kdb/db_structure/db_box.h"

namespace kdb {

// Family keys of the collection states.
inline constexpr uint16_t kLooseListTypeKey = 0;
inline constexpr uint16_t kBytesListTypeKey = 2;
inline constexpr uint16_t kBTreeMapTypeKey = 3;
inline constexpr uint16_t kFixedBytesListTypeKey = 5;  // also the compact-int cluster list
inline constexpr uint16_t kVarintStackTypeKey = 8;

struct RegistryKey {
  uintptr_t box_identity;  // address of the box's shared record
  uint16_t type_key;
  bool operator==(const RegistryKey&) const = default;
};

inline uintptr_t box_identity(const DBBox& box) { return reinterpret_cast<uintptr_t>(box.inner().get()); }

// FNV-1a 64 over the identity's eight little-endian bytes, then the type key's two.
uint64_t registry_hash(const RegistryKey& key);

// "Type key duplicated": the key is registered with a state of another type.
DBError type_key_duplicated_error();

namespace detail {
// The type-erased registry. Each call holds the registry lock for one probe, insertion or removal only;
// states are never destroyed under it.
DBResult<std::shared_ptr<void>> registry_get(const RegistryKey& key, std::type_index type);
DBResult<std::shared_ptr<void>> registry_get_or_insert(const RegistryKey& key, std::type_index type,
                                                       std::shared_ptr<void> fresh);
void registry_release(const RegistryKey& key, std::shared_ptr<void> own);
}  // namespace detail

// A shared handle of a registered collection state. Copies share the state.
template <class S>
class SingletonColl {
 public:
  SingletonColl(const SingletonColl&) = default;
  SingletonColl(SingletonColl&&) noexcept = default;
  SingletonColl& operator=(const SingletonColl&) = delete;
  SingletonColl& operator=(SingletonColl&&) = delete;
  ~SingletonColl() {
    if (!v_) return;
    RegistryKey k = key(*v_);
    detail::registry_release(k, std::move(v_));
  }

  S& operator*() const { return *v_; }
  S* operator->() const { return v_.get(); }
  S* get() const { return v_.get(); }

  static RegistryKey key(const S& state) { return {box_identity(state.registry_box()), S::kTypeKey}; }

 private:
  friend struct SingletonRegistry;
  explicit SingletonColl(std::shared_ptr<S> v) : v_(std::move(v)) {}
  std::shared_ptr<S> v_;
};

struct SingletonRegistry {
  // The state registered for the box, if any.
  template <class S>
  static DBResult<std::optional<SingletonColl<S>>> get(const DBBox& box) {
    auto found = detail::registry_get({box_identity(box), S::kTypeKey}, typeid(S));
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::nullopt;
    return SingletonColl<S>(std::static_pointer_cast<S>(std::move(*found)));
  }

  // Registers a freshly built state, unless another opener registered one for its key first: that one is
  // returned and the fresh one discarded.
  template <class S>
  static DBResult<SingletonColl<S>> get_or_insert(std::shared_ptr<S> fresh) {
    RegistryKey key = SingletonColl<S>::key(*fresh);
    auto won = detail::registry_get_or_insert(key, typeid(S), std::move(fresh));
    if (!won) return std::unexpected(std::move(won.error()));
    return SingletonColl<S>(std::static_pointer_cast<S>(std::move(*won)));
  }
};

// The lock of collections that need none of their own: taking it hands the value back at once.
template <class T>
class NoLock {
 public:
  NoLock() = default;
  explicit NoLock(T value) : value_(std::move(value)) {}
  T& lock() { return value_; }

 private:
  T value_{};
};

}  // namespace kdb
