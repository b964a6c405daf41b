#pragma once

#include <cstdint>

#include "kdb/db_structure/const_size_record.h"

namespace kdb {

// The map's meta record is `DBBtreeDataInfoWithMeta` (the user meta of its node list): `chunk_size` (at least
// 256), `compact` (delta-coded chunks), `root`, `len` (leaf entries), `key_size`, `value_size` (0 for a set),
// `height` (0 = empty, 1 = the root is a leaf), `value_ordered` (equal keys ordered by value; separators carry
// the value) and `spare` (carried unchanged).

// Nodes an editor decodes before it writes them all out: about 2.5 MiB of entries, in chunks.
uint64_t btree_node_budget(const DBBtreeDataInfoWithMeta& info);

}  // namespace kdb
