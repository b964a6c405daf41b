// The schema's share of creating and opening a database.
#include <optional>

#include "kdb/db.h"
#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_schema/db_schema.h"

namespace kdb {

namespace {

// The record of a box the direct context created.
klib::Future<DBResult<DBBox>> created_box(const DBStorageContext& ctx, uint32_t id) {
  for (const DBBoxMetaHandle& box : ctx.created()) {
    if ((co_await box->lock())->id == id) co_return DBBox(box);
  }
  co_return std::unexpected(DBError(DBErrorKind::ValueNotFound, "schema box not created"));
}

}  // namespace

klib::Future<DBResult<void>> init_schema_boxes(DBStorageContext& ctx, const DBRootRecord& root) {
  auto names_box = co_await created_box(ctx, root.names_box);
  if (!names_box) co_return std::unexpected(std::move(names_box.error()));
  auto root_box = co_await created_box(ctx, root.root_box);
  if (!root_box) co_return std::unexpected(std::move(root_box.error()));
  co_return co_await DBSchema::init_storage(ctx, std::move(*names_box), std::move(*root_box));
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
