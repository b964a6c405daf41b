// The schema's share of creating and opening a database while there is no schema yet: the two boxes stay
// empty and an open database has no schema state. The schema code replaces these definitions.
#include "kdb/db.h"

namespace kdb {

klib::Future<DBResult<void>> init_schema_boxes(DBStorageContext&, const DBRootRecord&) {
  co_return DBResult<void>{};
}

klib::Future<DBResult<std::shared_ptr<DBSchemaState>>> open_schema(DB&) {
  co_return std::shared_ptr<DBSchemaState>{};
}

}  // namespace kdb
