// The schema's share of creating and opening a database, and the entries that pass it: `DB::create` and
// `DB::load`.
#include <optional>

#include "kdb/db.h"
#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_schema/db_schema.h"

namespace kdb {

namespace {

// Keeps no fields: what an open yields lives in the returned `DBSchemaState`, so one const
// instance can serve many databases.
class SchemaHooks final : public DBSchemaHooks {
 public:
  klib::Future<DBResult<void>> init_boxes(DBStorageContext& ctx, const DBBoxMetaHandle& names_box,
                                          const DBBoxMetaHandle& root_box) const override {
    return DBSchema::init_storage(ctx, DBBox(names_box), DBBox(root_box));
  }

  klib::Future<DBResult<std::shared_ptr<DBSchemaState>>> open(DB& db) const override { return open_schema(db); }

 private:
  // A coroutine that holds `db` by reference across its waits, so the database must outlive the
  // returned future.
  static klib::Future<DBResult<std::shared_ptr<DBSchemaState>>> open_schema(DB& db) {
    DBContextWrite txn = co_await db.context();
    // Declared outside the block so that the result survives it, while the lock `l` is gone before
    // the transaction is moved into the commit.
    std::optional<DBResult<DBSchema>> schema;
    {
      auto l = co_await txn.lock();
      schema.emplace(co_await DBSchema::open(l, db.root().names_box, db.root().root_box));
    }
    // Opening reads only; the commit just ends the transaction.
    if (auto r = co_await DBContextWrite::commit(std::move(txn)); !r) co_return std::unexpected(std::move(r.error()));
    // Looked at only now, so that a failed open still ends its transaction. If both fail, the
    // caller gets the commit's error.
    if (!*schema) co_return std::unexpected(std::move(schema->error()));
    co_return std::make_shared<DBSchemaState>(DBSchemaState{std::move(**schema)});
  }
};

// Static storage keeps it alive for coroutines that run on after `create` or `load` has returned.
const SchemaHooks kSchemaHooks{};

}  // namespace

klib::Future<DBResult<std::shared_ptr<DB>>> DB::create(DBOptions options, std::filesystem::path path, FileSystem& fs) {
  return create_with(std::move(options), std::move(path), fs, kSchemaHooks);
}

klib::Future<DBResult<std::shared_ptr<DB>>> DB::load(DBOptions options, std::filesystem::path path, FileSystem& fs) {
  return load_with(std::move(options), std::move(path), fs, kSchemaHooks);
}

}  // namespace kdb
