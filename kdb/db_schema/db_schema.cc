/*
 * Walks and grows the schema tree inside the caller's write transaction, where a Node's children
 * live both in a stored list and in in-memory maps behind the Node's state lock. Reads and inserts
 * first pass through lock_node, which compares the maps with the stored list and rebuilds them
 * when they differ. Paths are followed one Node at a time by get and lookup, while new children go
 * through insert_item, which writes the stored list first and the maps after it. The two
 * get_or_create methods ask contains and then take one of these two ways.
 */
#include "kdb/db_schema/db_schema.h"

#include <string_view>
#include <vector>

#include "kdb/db_collections/db_loose_list/context_boxes.h"
#include "kdb/db_context/storage_lock_slot.h"

namespace kdb {

namespace {

// Extends a copy, so the parent's path, often read from a locked state, stays as it was.
DBPath child_path(const DBPath& parent, const DBPathItem& segment) {
  return DBPath(parent).push_seg(segment.segment());
}

}  // namespace

klib::Future<DBResult<DBSchema::StateGuard>> DBSchema::lock_node(Locked& ctx, SchemaNode node, bool just_loaded) const {
  // This guard is handed back to the caller, so the maps stay locked from the check below until
  // the caller has finished with them.
  StateGuard state = co_await lock_beside_storage(ctx, node->state);
  if (just_loaded) co_return std::move(state);
  auto list = co_await DBCompactIntClusterList::open(ctx, node->box);
  if (!list) co_return std::unexpected(std::move(list.error()));
  auto guard = co_await list->lock(ctx);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  // Children are only added, so equal counts are taken to mean that the maps match the list. If a
  // dropped transaction left 5 children in the maps and this one sees 4 in the list, the table is
  // read again.
  if (guard->list.info().count == state->table.count) co_return std::move(state);
  auto table = co_await read_schema_table(ctx, *guard, names_);
  if (!table) co_return std::unexpected(std::move(table.error()));
  // Loaded children stay while the list still names the same box for their segment.
  for (auto it = state->loaded.begin(); it != state->loaded.end();) {
    // A loaded child must have an equal entry in the old and the new table. If the old one gives
    // box 7 and the new one box 9, the node is erased and lookup loads it again on next use.
    auto now = table->children.find(it->first);
    auto before = state->table.children.find(it->first);
    bool same = now != table->children.end() && before != state->table.children.end() && now->second == before->second;
    it = same ? std::next(it) : state->loaded.erase(it);
  }
  // The old table is replaced only here because the loop above still compares against it.
  state->table = std::move(*table);
  co_return std::move(state);
}

klib::Future<DBResult<bool>> DBSchema::contains(Locked& ctx, SchemaNode node, Segment segment) const {
  auto state = co_await lock_node(ctx, node);
  if (!state) co_return std::unexpected(std::move(state.error()));
  co_return (*state)->table.children.contains(DBPathItem::from_str(segment));
}

klib::Future<DBResult<SchemaNode>> DBSchema::lookup(Locked& ctx, SchemaItemState& parent, DBPathItem segment) const {
  // Only children of kind Node enter the loaded map, here and in create, so a hit needs no kind
  // check.
  if (auto it = parent.loaded.find(segment); it != parent.loaded.end()) co_return it->second;
  DBPath path = child_path(parent.path, segment);
  auto child = parent.table.children.find(segment);
  if (child == parent.table.children.end()) co_return std::unexpected(DBError::path_not_found(std::move(path)));
  if (child->second.kind != SchemaItemKind::Node)
    co_return std::unexpected(DBError::path_type_not_match(std::move(path)));
  auto box = co_await box_by_id(ctx, child->second.box_id);
  if (!box) co_return std::unexpected(std::move(box.error()));
  auto loaded = co_await load_item(ctx, std::move(*box), std::move(path));
  if (!loaded) co_return loaded;
  // Stored only after a successful load, so a failed load leaves no entry and the next lookup
  // tries again.
  parent.loaded.insert_or_assign(std::move(segment), *loaded);
  co_return loaded;
}

klib::Future<DBResult<SchemaNode>> DBSchema::get(Locked& ctx, SchemaNode start, DBPath path, uint8_t skip) const {
  if (path.empty()) co_return std::unexpected(DBError(DBErrorKind::UnexpectedEmptyPath));
  // A path of 3 segments with skip 1 walks 2 steps. With skip 3 or more the result is 0 rather
  // than a wrapped unsigned value, and `start` itself is returned.
  size_t steps = path.items().size() > skip ? path.items().size() - skip : 0;
  SchemaNode current = std::move(start);
  bool just_loaded = false;  // `current` was loaded by the step before, from the list this transaction sees
  for (size_t i = 0; i < steps; ++i) {
    // The guard lives for one pass of the loop, so a parent's lock is released before the next
    // Node's lock is taken.
    auto state = co_await lock_node(ctx, current, just_loaded);
    if (!state) co_return std::unexpected(std::move(state.error()));
    const DBPathItem& segment = path.items()[i];
    // Must be read before lookup, which adds the segment to the loaded map and would make this
    // false every time.
    just_loaded = !(*state)->loaded.contains(segment);
    auto child = co_await lookup(ctx, **state, segment);
    if (!child) co_return child;
    current = std::move(*child);
  }
  co_return current;
}

klib::Future<DBResult<DBBox>> DBSchema::create_item_box(Locked& ctx) {
  auto box = co_await DBContextWrite::create_box(ctx, 0);
  if (!box) co_return std::unexpected(std::move(box.error()));
  // The type is set before the box is named in any list, since lock_box_tree rejects a schema box
  // of type None.
  if (auto r = co_await DBContextWrite::set_box_data_type(ctx, **box, DBBoxDataType::SchemaNone); !r) {
    co_return std::unexpected(std::move(r.error()));
  }
  co_return DBBox(std::move(*box));
}

klib::Future<DBResult<DBBox>> DBSchema::insert_item(Locked& ctx, SchemaNode parent, Segment segment,
                                                    SchemaItemKind kind) const {
  auto box = co_await create_item_box(ctx);
  if (!box) co_return box;
  uint32_t box_id = co_await kdb::box_id(*box);

  auto state = co_await lock_node(ctx, parent);
  if (!state) co_return std::unexpected(std::move(state.error()));
  DBPathItem seg = DBPathItem::from_str(segment);
  if ((*state)->table.children.contains(seg)) {
    co_return std::unexpected(DBError::path_already_exist(child_path((*state)->path, seg)));
  }

  DBResult<SchemaItemId> id;
  if (seg.is_name()) {
    // The children list holds numbers only, so a name's text goes into the names list and its row
    // number stands for it. No equal name is searched for, so the same name under two parents
    // takes two rows.
    auto row = co_await push_name(ctx, seg.name());
    if (!row) co_return std::unexpected(std::move(row.error()));
    // The limit is checked on the 64-bit row before it is narrowed to 32 bits, so a large row
    // becomes an error instead of a wrong id.
    id = *row < kSchemaIndexLimit ? SchemaItemId::new_named(uint32_t(*row), kind)
                                  : DBResult<SchemaItemId>(std::unexpected(schema_id_overflow_error()));
  } else {
    id = SchemaItemId::new_numeric(seg.id(), kind);
  }
  if (!id) co_return std::unexpected(std::move(id.error()));

  auto list = co_await DBCompactIntClusterList::open(ctx, parent->box);
  if (!list) co_return std::unexpected(std::move(list.error()));
  {
    auto guard = co_await list->lock(ctx);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    Cluster element{id->value, box_id};
    // Widening comes first so that the widths passed to the write below already allow for this
    // element's id and box id.
    if (auto r = co_await guard->widen_for(ctx, element); !r) co_return std::unexpected(std::move(r.error()));
    const Cluster one[] = {element};
    if (auto r = co_await guard->write_clusters(ctx, one, guard->widths()); !r) {
      co_return std::unexpected(std::move(r.error()));
    }
    // Takes the guard by move, so it has to be the last use of the list.
    if (auto r = co_await DBCompactIntClusterList::Guard::save_info(std::move(*guard), ctx); !r) {
      co_return std::unexpected(std::move(r.error()));
    }
  }
  // The maps change only once the stored list holds the element.
  SchemaTable& table = (*state)->table;
  // The new box gets the old count as its index: with 3 children it gets index 3 and the count
  // becomes 4. Keeping the count in step with the stored list lets the next lock_node skip the
  // reread.
  table.box_index[box_id] = table.count++;
  table.children.insert_or_assign(std::move(seg), SchemaChild{box_id, kind});
  co_return box;
}

klib::Future<DBResult<uint64_t>> DBSchema::push_name(Locked& ctx, std::string_view name) const {
  auto editor = co_await names_.editor(ctx);
  if (!editor) co_return std::unexpected(std::move(editor.error()));
  auto row = co_await editor->push(ctx, klib::as_bytes_of(name));
  if (!row) co_return row;
  if (auto r = co_await editor->commit(ctx); !r) co_return std::unexpected(std::move(r.error()));
  co_return row;
}

klib::Future<DBResult<SchemaNode>> DBSchema::load_item(Locked& ctx, DBBox box, DBPath path) const {
  return load_schema_item(ctx, std::move(box), std::move(path), names_);
}

klib::Future<DBResult<SchemaNode>> DBSchema::init_item(Locked& ctx, DBBox box, DBPath path) const {
  // The list has to exist before the load, because a box from create_item_box holds none yet.
  if (auto r = co_await write_empty_schema_list(ctx, box); !r) co_return std::unexpected(std::move(r.error()));
  co_return co_await load_item(ctx, std::move(box), std::move(path));
}

klib::Future<DBResult<SchemaNode>> DBSchema::create(Locked& ctx, SchemaNode parent, Segment segment) const {
  auto box = co_await insert_item(ctx, parent, segment, SchemaItemKind::Node);
  if (!box) co_return std::unexpected(std::move(box.error()));
  DBPathItem seg = DBPathItem::from_str(segment);
  DBPath path;
  {
    // insert_item has already brought the maps in line and released the lock, so a plain lock is
    // enough to copy the path. The block ends this hold before the same lock is taken again below.
    auto state = co_await lock_beside_storage(ctx, parent->state);
    path = child_path(state->path, seg);
  }
  auto child = co_await init_item(ctx, std::move(*box), std::move(path));
  if (!child) co_return child;
  // Entering the child here spares the next lookup from loading it a second time.
  auto state = co_await lock_beside_storage(ctx, parent->state);
  state->loaded.insert_or_assign(std::move(seg), *child);
  co_return child;
}

klib::Future<DBResult<std::pair<SchemaNode, bool>>> DBSchema::get_or_create(Locked& ctx, SchemaNode parent,
                                                                            uint32_t key) const {
  auto present = co_await contains(ctx, parent, key);
  if (!present) co_return std::unexpected(std::move(present.error()));
  if (*present) {
    // contains answers for either kind, so a key that belongs to a Collection reaches this call
    // and fails with a path type error instead of being created.
    auto child = co_await get(ctx, std::move(parent), DBPath().push_seg(key), 0);
    if (!child) co_return std::unexpected(std::move(child.error()));
    co_return std::pair{std::move(*child), false};
  }
  auto child = co_await create(ctx, std::move(parent), key);
  if (!child) co_return std::unexpected(std::move(child.error()));
  co_return std::pair{std::move(*child), true};
}

klib::Future<DBResult<DBBox>> DBSchema::collection_box(Locked& ctx, SchemaItemState& state, DBPathItem segment) {
  auto child = state.table.children.find(segment);
  if (child == state.table.children.end()) {
    // The error path holds just this segment, unlike the one in lookup, which starts from the
    // parent's full path.
    co_return std::unexpected(DBError::path_not_found(DBPath().push_seg(segment.segment())));
  }
  if (child->second.kind != SchemaItemKind::Collection) {
    co_return std::unexpected(DBError::path_type_not_match(DBPath().push_seg(segment.segment())));
  }
  co_return co_await box_by_id(ctx, child->second.box_id);
}

klib::Future<DBResult<DBBox>> DBSchema::get_box(Locked& ctx, SchemaNode node, uint32_t key) const {
  auto state = co_await lock_node(ctx, node);
  if (!state) co_return std::unexpected(std::move(state.error()));
  co_return co_await collection_box(ctx, **state, DBPathItem::from_str(key));
}

klib::Future<DBResult<std::pair<DBBox, bool>>> DBSchema::get_or_create_box(Locked& ctx, SchemaNode node,
                                                                           uint32_t key) const {
  auto present = co_await contains(ctx, node, key);
  if (!present) co_return std::unexpected(std::move(present.error()));
  if (!*present) {
    auto box = co_await insert_item(ctx, node, key, SchemaItemKind::Collection);
    if (!box) co_return std::unexpected(std::move(box.error()));
    co_return std::pair{std::move(*box), true};
  }
  // A key held by a child Node also counts as present and fails here with a type mismatch, so a
  // Node's box is not handed out as a collection.
  auto box = co_await get_box(ctx, node, key);
  if (!box) co_return std::unexpected(std::move(box.error()));
  co_return std::pair{std::move(*box), false};
}

}  // namespace kdb
