// The schema's share of creating and opening a database.
#include <optional>

#include "kdb/db.h"
#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_schema/db_schema.h"

namespace kdb {

klib::Future<DBResult<void>> init_schema_boxes(DBStorageContext& ctx, const DBBoxMetaHandle& names_box,
                                               const DBBoxMetaHandle& root_box) {
  return DBSchema::init_storage(ctx, DBBox(names_box), DBBox(root_box));
}

klib::Future<DBResult<std::shared_ptr<DBSchemaState>>> open_schema(DB& db) {
  DBContextWrite txn = co_await db.context();
  std::optional<DBResult<DBSchema>> schema;
  {
    auto l = co_await txn.lock();
    schema.emplace(co_await DBSchema::open(l, db.root().names_box, db.root().root_box));
  }
  // Opening reads only; the commit just ends the transaction.
  if (auto r = co_await DBContextWrite::commit(std::move(txn)); !r) co_return std::unexpected(std::move(r.error()));
  if (!*schema) co_return std::unexpected(std::move(schema->error()));
  co_return std::make_shared<DBSchemaState>(DBSchemaState{std::move(**schema)});
}

}  // namespace kdb
