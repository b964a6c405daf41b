#pragma once

#include <string>

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_context/db_context_write.h"
#include "klib/task/future.h"

namespace kdb::testing {

// Checks the stored form of a committed bytes list through a new editor of it (so no other editor may be
// alive): both loose lists (every slot in use or in the free store, never both),
// every block (its slot chain in use and shared with no other block, its row section equal to the index
// rows that name it, rows and free segments within the data and apart, block rows of 16 bytes or more),
// no data slot outside a block, the free-space map equal to the blocks' listed rooms, and the B-tree boxes
// of the free-space map and both free stores. An empty string when all holds, else what broke.
klib::Future<std::string> check_bytes_list(const BytesListCore& list, DBContextWriteLocked& ctx);

}  // namespace kdb::testing
