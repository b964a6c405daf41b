#pragma once

// The order in which kdb's locks are taken. A task takes a lock only while it holds none ranked after it;
// debug builds check every acquisition (klib/sync/locks/lock_rank.h) and end the process at the first one out
// of order. Locks of one rank are held together only where the code says how they are ordered.
//
//   rank                 lock                                      held, for instance, by
//   (kRankSchemaNode)    a schema node's state (SchemaItemState)   a path walk, before the node's lists
//   (kRankCollection)    a collection's own lock (list, stack,     an editor; taken before the storage lock,
//                        B-tree, bytes list heads)                 or tried while holding it (below)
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
// A collection's lock ranks before the storage lock: a context that has to wait for a collection lets its
// storage lock go meanwhile and takes it back afterwards (storage_lock_slot.h), because the collection's
// holder may itself give the storage lock up and wait for it. The two ranks in parentheses are not given to
// the locks yet: a collection's inner parts (a loose list's free store, a B-tree's node list, a schema node's
// lists) are still locked without a context while the storage lock is held, safe today only because the
// outer collection's lock keeps everyone else away from them.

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
