// The box-tree locks of the schema: a collection box and every box it names, locked in a write transaction.

#include <vector>

#include "kdb/db_collections/db_box_with_meta/db_box_with_meta.h"
#include "kdb/db_collections/db_bytes_list/types.h"
#include "kdb/db_collections/db_loose_list/context_boxes.h"
#include "kdb/db_collections/db_loose_list/loose_list_meta.h"
#include "kdb/db_schema/db_schema.h"
#include "klib/utils/array_utils/hybrid_vec.h"

namespace kdb {

namespace {

// The data type of a box as the transaction sees it.
klib::Future<uint16_t> seen_data_type(DBContextWriteLocked& ctx, const DBBox& box) {
  // A box this transaction holds may have a type set but not yet committed, as after
  // create_item_box, so that type is preferred. The lock spans the test and the read, which keeps
  // the two consistent.
  auto m = co_await box.inner()->lock();
  co_return m->held_by(ctx.txn().id()) ? m->ctx_data_type : m->effective_data_type();
}

// The u32 box id stored at `pos` of a collection's meta.
klib::Future<DBResult<uint32_t>> stored_box_id(DBContextWriteLocked& ctx, const DBBox& box, uint64_t pos) {
  return read_record<uint32_t>(ctx, box, pos);
}

}  // namespace

// Uses a work list instead of recursion: each round pops one id, queues or locks the boxes it
// names, then locks the box itself. Visited boxes are not recorded, so the walk relies on the
// boxes forming a tree. The first error ends it, and boxes locked before that are not released
// here.
klib::Future<DBResult<void>> DBSchema::lock_box_tree(Locked& ctx, uint32_t box_id) {
  klib::HybridVec<uint32_t, 16> work;
  work.push(box_id);
  while (auto id = work.pop()) {
    auto box = co_await box_by_id(ctx, *id);
    if (!box) co_return std::unexpected(std::move(box.error()));
    auto type = decode_data_type(co_await seen_data_type(ctx, *box));
    if (!type) co_return std::unexpected(DBError::cs_serialize(std::move(type.error())));
    // Boxes a collection names in its meta, locked before the collection's own box.
    std::vector<uint32_t> named;
    switch (*type) {
      case DBBoxDataType::None:
        co_return std::unexpected(DBError::owned(DBErrorKind::DBDataErr, "None type box should not exist in schema"));
      case DBBoxDataType::SpBox:
        co_return std::unexpected(DBError::owned(DBErrorKind::DBDataErr, "special box should not exist in schema"));
      // These types add no further ids, so only the box itself is locked.
      case DBBoxDataType::SchemaNone:
      case DBBoxDataType::Binary:
      case DBBoxDataType::ClusterList:
      case DBBoxDataType::FixedBytesList:
      case DBBoxDataType::VarintStack:
      case DBBoxDataType::DirectAccessNone:
      case DBBoxDataType::DirectAccess: break;
      case DBBoxDataType::BytesList: {
        auto meta = co_await DBBoxWithMeta<BLMInfo>(*box).read_meta(ctx);
        if (!meta) co_return std::unexpected(std::move(meta.error()));
        // Queued boxes get their own round, with the same type check, after this collection's box
        // has been locked.
        work.push(meta->ext.index_box);
        work.push(meta->ext.fmap_box);
        work.push(meta->free_store_box);
        break;
      }
      case DBBoxDataType::LooseList: {
        auto meta = co_await DBBoxWithMeta<PlainMInfo>(*box).read_meta(ctx);
        if (!meta) co_return std::unexpected(std::move(meta.error()));
        work.push(meta->free_store_box);
        break;
      }
      case DBBoxDataType::HashMap:
      case DBBoxDataType::FlexLooseList:
      case DBBoxDataType::BTreeBidiMap: {
        // The id is read by position, not through a meta struct: 52 for BTreeBidiMap, 24 for the
        // other two. A change to one of these meta layouts must be matched here.
        uint64_t at = *type == DBBoxDataType::BTreeBidiMap ? 52 : 24;
        auto other = co_await stored_box_id(ctx, *box, at);
        if (!other) co_return std::unexpected(std::move(other.error()));
        named.push_back(*other);
        break;
      }
    }
    for (uint32_t other : named) {
      auto other_box = co_await box_by_id(ctx, other);
      if (!other_box) co_return std::unexpected(std::move(other_box.error()));
      if (auto r = co_await DBContextWrite::lock_box(ctx, *other_box->inner()); !r) co_return r;
    }
    // For a HashMap naming box 8, box 8 is already locked at this point. For a BytesList this lock
    // comes first and its three boxes follow in later rounds.
    if (auto r = co_await DBContextWrite::lock_box(ctx, *box->inner()); !r) co_return r;
  }
  co_return DBResult<void>{};
}

}  // namespace kdb
