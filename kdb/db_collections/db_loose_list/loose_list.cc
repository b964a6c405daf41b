/*
 * Compiles the loose list's coroutines for the record without an extension.
 */
#include "kdb/db_collections/db_loose_list/loose_list_impl.h"

namespace kdb {

KDB_INSTANTIATE_LOOSE_LIST(PlainMInfo)

}  // namespace kdb
