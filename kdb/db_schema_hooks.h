#pragma once

#include <memory>

#include "kdb/db_storage/db_error.h"
#include "kdb/db_structure/db_box_meta.h"
#include "klib/task/future.h"

namespace kdb {

class DB;
class DBStorageContext;
// The schema of an open database: its root item and names list. The schema layer defines it.
struct DBSchemaState;

// The schema's share of creating and opening a database. The core calls the schema only through this
// interface: `DB::create_with` and `DB::load_with` are given it, and the schema layer's `DB::create` and
// `DB::load` pass its own (kdb/db_schema/db_schema_hooks.cc). The object outlives the creation or load.
class DBSchemaHooks {
 public:
  virtual ~DBSchemaHooks() = default;
  // While a database is created: fills its two new, empty boxes (0 for the names bytes list, 1 for the root
  // node) through the direct storage context, before the database's first sync.
  virtual klib::Future<DBResult<void>> init_boxes(DBStorageContext& ctx, const DBBoxMetaHandle& names_box,
                                                  const DBBoxMetaHandle& root_box) const = 0;
  // Once a database is created or loaded, before it is handed out: opens its schema from the boxes that its
  // root record names. The result is kept in the database (`DB::schema`).
  virtual klib::Future<DBResult<std::shared_ptr<DBSchemaState>>> open(DB& db) const = 0;
};

}  // namespace kdb
