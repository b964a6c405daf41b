// The loose list that holds a bytes list's blocks, compiled once here.

#include "kdb/db_collections/db_bytes_list/types.h"
#include "kdb/db_collections/db_loose_list/loose_list_impl.h"

namespace kdb {

KDB_INSTANTIATE_LOOSE_LIST(BLMInfo)

}  // namespace kdb
