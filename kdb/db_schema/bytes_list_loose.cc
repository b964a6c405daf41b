/*
 * Resolves a schema child to its box, then opens or creates the list there, all in the caller's
 * transaction.
 */
#include "kdb/db_schema/bytes_list_loose.h"

#include <utility>

#include "kdb/db.h"
#include "kdb/db_core.h"
#include "kdb/db_schema/db_schema.h"

namespace kdb {

const DBSchema& schema_of(DBContextWriteLocked& ctx) {
  // A database is handed out only once its schema is open.
  return ctx.db().core().schema()->schema;
}

klib::Future<DBResult<BytesListCore>> BytesListLoose::open_or_create(DBContextWriteLocked& ctx, SchemaNode parent,
                                                                     uint32_t child, BytesListCfg cfg) {
  auto box = co_await schema_of(ctx).get_or_create_box(ctx, std::move(parent), child);
  if (!box) co_return std::unexpected(std::move(box.error()));
  // A failure here can follow the making of the child, so the caller must drop the transaction to
  // undo it.
  co_return co_await BytesListCore::open_or_create(ctx, std::move(box->first), box->second, cfg);
}

}  // namespace kdb
