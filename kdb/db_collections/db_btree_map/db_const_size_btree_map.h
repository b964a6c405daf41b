#pragma once

#include <cstdint>

#include "kdb/db_collections/db_btree_map/btree_map/mod.h"
#include "kdb/db_collections/db_btree_map/db_const_size_btree_map_types.h"
#include "kdb/db_collections/db_btree_map/tree_types.h"
#include "kdb/db_storage/db_error.h"
#include "kdb/db_structure/db_box.h"
#include "klib/task/future.h"

namespace kdb {

// The B-tree map with fixed-width keys and values: one type per key type and value type (`void` for a set).
template <class K, class V>
struct DBConstSizeBTreeMap {
  using Raw = DBBTreeMapRaw<K, V>;
  using Inner = DBBTreeMapInner<K, V>;

  static constexpr uint32_t key_size() { return btree_key_size<K>(); }
  static constexpr uint32_t value_size() { return std::is_void_v<V> ? 0 : 8; }

  // A new, empty map in a box that holds no collection yet.
  template <class Ctx>
  static klib::Future<DBResult<Raw>> create(Ctx& ctx, DBBox box, uint32_t chunk_size, bool compact) {
    DBBtreeDataInfoWithMeta info;
    info.chunk_size = chunk_size;
    info.compact = compact;
    info.key_size = key_size();
    info.value_size = value_size();
    if (chunk_size <= 255)
      co_return std::unexpected(DBError(DBErrorKind::InvalidParam, "BTree map chunk size to small"));
    auto list = co_await BTreeNodeList::create(ctx, std::move(box), chunk_size, info);
    if (!list) co_return std::unexpected(std::move(list.error()));
    co_return register_map(std::move(*list));
  }

  // The map stored in a box. A state registered for the box has been checked by the open that made it.
  template <class Ctx>
  static klib::Future<DBResult<Raw>> open(Ctx& ctx, DBBox box) {
    auto registered = SingletonRegistry::get<Inner>(box);
    if (!registered) co_return std::unexpected(std::move(registered.error()));
    if (*registered) co_return Raw(std::move(**registered));
    auto list = co_await BTreeNodeList::open(ctx, std::move(box));
    if (!list) co_return std::unexpected(std::move(list.error()));
    auto info = co_await stored_info(ctx, *list);
    if (!info) co_return std::unexpected(std::move(info.error()));
    if (info->key_size != key_size() || info->value_size != value_size()) {
      co_return std::unexpected(DBError(DBErrorKind::InvalidParam, "bytes int btree map key/value length not match"));
    }
    // A chunk size read from the file sizes every node read and the editor's budget.
    if (info->chunk_size <= 255) {
      co_return std::unexpected(DBError::owned(DBErrorKind::DBDataErr, "btree map chunk size below 256 bytes"));
    }
    co_return register_map(std::move(*list));
  }

 private:
  static DBResult<Raw> register_map(BTreeNodeList list) {
    auto inner = SingletonRegistry::get_or_insert(std::make_shared<Inner>(std::move(list)));
    if (!inner) return std::unexpected(std::move(inner.error()));
    return Raw(std::move(*inner));
  }

  template <class Ctx>
  static klib::Future<DBResult<DBBtreeDataInfoWithMeta>> stored_info(Ctx& ctx, const BTreeNodeList& list) {
    auto locked = co_await list.lock(ctx);
    if (!locked) co_return std::unexpected(std::move(locked.error()));
    co_return locked->meta();
  }
};

}  // namespace kdb
