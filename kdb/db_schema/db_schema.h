#pragma once

// The schema of a database: a tree of items addressed by paths of segments (names or numeric keys). A
// Node holds children; a Collection child's box holds a collection that the caller opens or creates.
//
//   auto [box, created] = co_await schema.get_or_create_box(ctx, node, 1).value();
//   // create the collection in `box` when `created`, open it otherwise; then commit the transaction
//
// Every operation works in the caller's write transaction. Children are only ever added; the in-memory
// maps follow what the transaction sees (see schema_item.h), so a child added by a transaction that is
// dropped or fails to commit is forgotten and can be created again.

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "kdb/db_collections/db_loose_list/context_boxes.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_schema/schema_item.h"
#include "kdb/db_storage/db_error.h"
#include "kdb/db_storage/db_types.h"
#include "kdb/db_structure/db_box.h"
#include "klib/task/future.h"

namespace kdb {

class DBSchema {
 public:
  using Segment = DBPathItem::Segment;
  using Locked = DBContextWriteLocked;

  // `names` is the database's names bytes list, which holds one row per named item.
  DBSchema(SchemaNode root, BytesListCore names) : root_(std::move(root)), names_(std::move(names)) {}

  // Lays the schema of a new database into two new boxes, in a write transaction or straight in storage:
  // the names bytes list into `names_box` and an empty root Node into `root_box`.
  template <class Ctx>
  static klib::Future<DBResult<void>> init_storage(Ctx& ctx, DBBox names_box, DBBox root_box) {
    auto names = co_await BytesListCore::create(ctx, std::move(names_box), kSchemaNamesCfg);
    if (!names) co_return std::unexpected(std::move(names.error()));
    co_return co_await write_empty_schema_list(ctx, root_box);
  }
  // The schema of a database whose names bytes list and root Node are boxes `names_id` and `root_id`, read
  // through a read context or a write transaction.
  template <class Ctx>
  static klib::Future<DBResult<DBSchema>> open(Ctx& ctx, uint32_t names_id, uint32_t root_id) {
    auto names_box = co_await box_by_id(ctx, names_id);
    if (!names_box) co_return std::unexpected(std::move(names_box.error()));
    auto names = co_await BytesListCore::open(ctx, std::move(*names_box));
    if (!names) co_return std::unexpected(std::move(names.error()));
    auto root_box = co_await box_by_id(ctx, root_id);
    if (!root_box) co_return std::unexpected(std::move(root_box.error()));
    auto root = co_await load_schema_item(ctx, std::move(*root_box), DBPath(), *names);
    if (!root) co_return std::unexpected(std::move(root.error()));
    co_return DBSchema(std::move(*root), std::move(*names));
  }

  const SchemaNode& root() const { return root_; }
  const BytesListCore& names() const { return names_; }

  // Whether the Node has a child with the segment, of either kind.
  klib::Future<DBResult<bool>> contains(Locked& ctx, SchemaNode node, Segment segment) const;
  // The Node reached by walking the first (length - skip) segments of `path` from `start`; an empty path
  // fails `UnexpectedEmptyPath`. Each step needs a child of kind Node.
  klib::Future<DBResult<SchemaNode>> get(Locked& ctx, SchemaNode start, DBPath path, uint8_t skip) const;
  // Creates a child Node under `parent`; the child is loaded and empty.
  klib::Future<DBResult<SchemaNode>> create(Locked& ctx, SchemaNode parent, Segment segment) const;
  // The child Node with the numeric key, created when absent; `true` when created.
  klib::Future<DBResult<std::pair<SchemaNode, bool>>> get_or_create(Locked& ctx, SchemaNode parent, uint32_t key) const;
  // The box of the Collection child with the numeric key.
  klib::Future<DBResult<DBBox>> get_box(Locked& ctx, SchemaNode node, uint32_t key) const;
  // The box of the Collection child with the numeric key, created when absent; a created box is new and of
  // data type SchemaNone, and the caller creates its collection in it.
  klib::Future<DBResult<std::pair<DBBox, bool>>> get_or_create_box(Locked& ctx, SchemaNode node, uint32_t key) const;
  // Adds a child of `kind` under `parent` and answers its new box. A segment that exists fails
  // `PathAlreadyExist` with the parent's path followed by the segment.
  klib::Future<DBResult<DBBox>> insert_item(Locked& ctx, SchemaNode parent, Segment segment, SchemaItemKind kind) const;
  // Loads the Node stored in `box`.
  klib::Future<DBResult<SchemaNode>> load_item(Locked& ctx, DBBox box, DBPath path) const;
  // Writes an empty children list into the new Node's box and loads it.
  klib::Future<DBResult<SchemaNode>> init_item(Locked& ctx, DBBox box, DBPath path) const;

  // A new box of data type SchemaNone.
  static klib::Future<DBResult<DBBox>> create_item_box(Locked& ctx);
  // Takes the box and every box of the collection stored in it into the transaction, so that no other
  // transaction can change them until this one ends.
  static klib::Future<DBResult<void>> lock_box_tree(Locked& ctx, uint32_t box_id);

 private:
  using StateGuard = klib::AsyncLock<SchemaItemState>::Guard;

  // Takes the Node's state lock and brings its maps in line with the list the transaction sees. With
  // `just_loaded` the maps were built from that list a moment ago in this transaction, which then is not read
  // again.
  klib::Future<DBResult<StateGuard>> lock_node(Locked& ctx, SchemaNode node, bool just_loaded = false) const;
  // The child Node with the segment, loaded on first use (the caller holds the parent's state lock).
  klib::Future<DBResult<SchemaNode>> lookup(Locked& ctx, SchemaItemState& parent, DBPathItem segment) const;
  // Appends a name to the names bytes list in the transaction; its row.
  klib::Future<DBResult<uint64_t>> push_name(Locked& ctx, std::string_view name) const;
  // The box of the Collection child with the segment (the caller holds the Node's state lock).
  static klib::Future<DBResult<DBBox>> collection_box(Locked& ctx, SchemaItemState& state, DBPathItem segment);

  SchemaNode root_;
  BytesListCore names_;
};

// The schema an open database keeps (`DB::schema`).
struct DBSchemaState {
  DBSchema schema;
};

}  // namespace kdb
