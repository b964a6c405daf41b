#pragma once

// How every edit of a bytes list ends: `apply` writes what the editor holds into the caller's write
// transaction, answers a rearrangement request with one small move pass, queues the list's background
// rearrangement job with the database when its data list has free slots, and lets the editor go.
//
//   auto ed = co_await list.editor(ctx);
//   co_await ed->push(ctx, row);
//   co_await apply(std::move(*ed), ctx);
//   co_await DBContextWrite::commit(std::move(txn));

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_storage/db_error.h"
#include "klib/task/future.h"

namespace kdb {

// Ends the editor's life in `ctx`; the editor's locks go with it, also after a failure (the caller then
// aborts its transaction). A job queued before a failure stays queued.
klib::Future<DBResult<void>> apply(BytesListCoreEditor ed, DBContextWriteLocked& ctx);

// The maintenance job that rearranges the list in box `entry`; queueing it twice leaves one entry.
MaintainJob rearrange_maintain_job(DBBoxMetaHandle entry);

}  // namespace kdb
