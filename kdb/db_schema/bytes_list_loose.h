#pragma once

// A bytes list kept at a place of the database's schema: the Collection child with a numeric key under a
// Node. The first open makes the child and the list in the caller's transaction; later ones open the list
// with the configuration it was made with.
//
//   auto node = co_await schema.create(ctx, schema.root(), "app");
//   auto rows = co_await BytesListLoose::open_or_create(ctx, *node, 1, cfg);
//   // then commit the transaction

#include <cstdint>

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_schema/schema_item.h"
#include "kdb/db_storage/db_error.h"
#include "klib/task/future.h"

namespace kdb {

class DBSchema;

// The schema of the database the transaction works on.
const DBSchema& schema_of(DBContextWriteLocked& ctx);

struct BytesListLoose {
  // The list at child `child` of `parent`. A new child is made and gets a new list with `cfg`; an existing
  // one is opened and `cfg` is not used. A child that is a Node fails `PathTypeNotMatch`; one that holds
  // another collection fails `WrongBoxType`.
  static klib::Future<DBResult<BytesListCore>> open_or_create(DBContextWriteLocked& ctx, SchemaNode parent,
                                                              uint32_t child, BytesListCfg cfg);
};

}  // namespace kdb
