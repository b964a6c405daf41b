#pragma once

#include <string>

#include "kdb/db_collections/db_btree_map/tree_types.h"
#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_structure/db_box.h"
#include "klib/task/future.h"

namespace kdb::testing {

// Reads a map's box byte by byte, without the editor or the list's state, and checks the stored tree: the
// list head and meta record, node ids dense from 0 and each used once, element count equal to node count,
// node kinds by level, every separator equal to the first key of its child, entries in order, `len` equal to
// the number of leaf entries, and each chunk equal to the encoding of what it decodes to. An empty string
// when all holds, else what broke.
klib::Future<std::string> check_btree_box(DBContextWriteLocked& ctx, const DBBox& box);
klib::Future<std::string> check_btree_box(DBContext& ctx, const DBBox& box);

// The key (k, 0, 0): the tree tests key their maps by one number.
inline TreeKey k3(uint64_t k) { return {k, 0, 0}; }

}  // namespace kdb::testing
