#pragma once

// Which collection a box holds. A collection checks the box's data type when it opens on it, and claims a
// still untyped box when it is created in it. Layered collections share a box: a bytes list keeps its data
// loose list in its own box, the B-tree based collections keep their nodes in a fixed-bytes list.

#include <cstdint>
#include <optional>

#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_storage/db_error.h"
#include "kdb/db_storage/db_types.h"
#include "kdb/db_structure/db_box.h"
#include "klib/task/future.h"

namespace kdb {

enum class CollectionKind : uint8_t {
  Binary = 0,
  ClusterList = 1,
  FixedBytesList = 2,
  BytesList = 3,
  LayeredFixedBytesList = 4,
  HashMap = 5,
  BTreeSet = 6,  // a loose list's free-slot store held in a B-tree set
  VarintStack = 7,
  LooseList = 8,
  FlexLooseList = 9,
  PlainFixedBytesList = 10,
  Unboxed = 11,  // has no box data type
};

// The data type the kind's box must have. Asking it of `Unboxed` is a programming error.
DBBoxDataType box_data_type(CollectionKind kind);
// The kind a collection of this kind is layered on.
std::optional<CollectionKind> base_kind(CollectionKind kind);

// Whether `current` is accepted, beside itself, where `expected` is asked for.
bool allowed_box_type(DBBoxDataType expected, DBBoxDataType current);

// The box's data type as its holder sees it: the holding transaction's, else the committed one.
DBBoxDataType current_data_type(const DBBoxMetaData& meta);

// Whether the box's type suits the collection. Openers turn a no into `WrongBoxType`.
klib::Future<bool> check_box_data_type(const DBBox& box, CollectionKind kind);
// `WrongBoxType` unless the box's type suits the collection.
klib::Future<DBResult<void>> require_box_data_type(const DBBox& box, CollectionKind kind);

// Gives an untyped box the kind's data type and refuses a box that another collection owns with
// `BoxAlreadyInited`. A transaction records the type with its other changes of the box; the direct context
// sets it straight in storage and in the box's info record.
klib::Future<DBResult<void>> init_collection_box_type(DBContextWriteLocked& ctx, const DBBox& box, CollectionKind kind);
klib::Future<DBResult<void>> init_collection_box_type(DBStorageContext& ctx, const DBBox& box, CollectionKind kind);

}  // namespace kdb
