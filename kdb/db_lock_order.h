#pragma once

// The order in which kdb's locks are taken. A task takes a lock only while it holds none ranked after it;
// debug builds check every acquisition (klib/sync/locks/lock_rank.h) and end the process at the first one out
// of order. Locks of one rank are held together only where the code says how they are ordered.
//
//   rank                 lock                                      held, for instance, by
//   kRankSchemaNode      a schema node's state (SchemaItemState)   a path walk, before the node's lists
//   kRankCollection      a collection's own lock (loose list,      an editor; taken before the storage lock,
//                        fixed-bytes list and so B-tree node list  or tried while holding it (below)
//                        and compact-int list, varint stack)
//   kRankStorage         DB's storage manager                      every storage-level step; the outer lock
//   kRankCacheBoxes      the write cache's box map                 commit, sync, abort, box lookups
//   kRankBoxRecord       a box's record (DBBoxMeta)                box reads and writes, commit, sync
//   kRankCachePending    the write cache's pending set             commit, sync, box removal and creation
//   kRankBoxInfoList     the box-info list's record                box registry reads and writes
//   kRankSafeMeta        the safe meta copy                        the sync's two safe writes
//   kRankCtxRegistry     the live transaction ids                  taken alone, briefly
//
// Two boxes' records are never waited for together: a task locks one record at a time, or (commit, sync,
// abort) holds the box map, which no other task waits for while holding a record.
//
// Schema nodes and collections rank before the storage lock, yet a context mostly holds the storage lock when
// it needs one of them: it takes them through `lock_beside_storage` (storage_lock_slot.h), which tries the
// lock, and only when that fails lets the storage lock go, waits, and takes the storage lock back; the
// holder may itself give the storage lock up and wait for it. A try never waits, so it is not checked.
// Several locks of one of these two ranks are held together in one order only: a path walk holds a parent
// node before its child; a collection holds its own lock before its parts' (a loose list before its free
// store, a bytes list's data list before its index list and free map), and parts are only taken by the
// holder of the collection, so their tries succeed.

#include "klib/sync/locks/lock_rank.h"

namespace kdb {

inline constexpr klib::LockRank kRankSchemaNode{5};
inline constexpr klib::LockRank kRankCollection{10};
inline constexpr klib::LockRank kRankStorage{15};
inline constexpr klib::LockRank kRankCacheBoxes{20};
inline constexpr klib::LockRank kRankBoxRecord{25};
inline constexpr klib::LockRank kRankCachePending{30};
inline constexpr klib::LockRank kRankBoxInfoList{35};
inline constexpr klib::LockRank kRankSafeMeta{40};
inline constexpr klib::LockRank kRankCtxRegistry{45};

}  // namespace kdb
