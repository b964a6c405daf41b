#pragma once

#include "kdb/db_collections/db_btree_map/btree_map/btree_map_editor.h"
#include "kdb/db_collections/types/singleton_registry.h"
#include "klib/task/future.h"

namespace kdb {

// The shared state of one opened map: its node list. One per box and process; the key and value types
// make the state's type, so a box open as one map kind is not handed out as another.
template <class K, class V>
struct DBBTreeMapInner {
  static constexpr uint16_t kTypeKey = kBTreeMapTypeKey;

  explicit DBBTreeMapInner(BTreeNodeList data) : data(std::move(data)) {}
  const DBBox& registry_box() const { return data.inner->b; }

  BTreeNodeList data;
};

// The handle of an opened map. Copies share the state; the last one gone unregisters it.
template <class K, class V>
class DBBTreeMapRaw {
 public:
  explicit DBBTreeMapRaw(SingletonColl<DBBTreeMapInner<K, V>> inner) : inner(std::move(inner)) {}

  // Waits while another editor of the map is alive, letting the context's storage lock go meanwhile (a
  // holder of the map may need it back before it lets the map go); the editor starts from the map as the
  // context sees it.
  template <class Ctx>
  klib::Future<DBResult<BTreeMapEditor>> editor(Ctx& ctx) const {
    return BTreeMapEditor::create(inner->data, ctx);
  }

  SingletonColl<DBBTreeMapInner<K, V>> inner;
};

}  // namespace kdb
