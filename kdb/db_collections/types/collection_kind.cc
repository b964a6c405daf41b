#include "kdb/db_collections/types/collection_kind.h"

#include <map>
#include <set>

#include "kdb/db_utils/fatal.h"

namespace kdb {

namespace {

constexpr CollectionKind kKinds[] = {
    CollectionKind::Binary,        CollectionKind::ClusterList,           CollectionKind::FixedBytesList,
    CollectionKind::BytesList,     CollectionKind::LayeredFixedBytesList, CollectionKind::HashMap,
    CollectionKind::BTreeSet,      CollectionKind::VarintStack,           CollectionKind::LooseList,
    CollectionKind::FlexLooseList, CollectionKind::PlainFixedBytesList,
};

// Expected type -> further accepted current types. A kind layered on a base lets the base's type accept
// the layered kind's type; built once, read without locks afterwards, never destroyed (runtime workers can
// still check a box while the process exits).
const std::map<DBBoxDataType, std::set<DBBoxDataType>>& allowed_box_types() {
  static const auto& table = *new auto([] {
    std::map<DBBoxDataType, std::set<DBBoxDataType>> t;
    for (CollectionKind kind : kKinds) {
      DBBoxDataType ty = box_data_type(kind);
      t[ty];
      if (auto base = base_kind(kind)) t[box_data_type(*base)].insert(ty);
    }
    return t;
  }());
  return table;
}

bool untyped(DBBoxDataType ty) {
  return ty == DBBoxDataType::None || ty == DBBoxDataType::SchemaNone || ty == DBBoxDataType::DirectAccessNone;
}

}  // namespace

DBBoxDataType box_data_type(CollectionKind kind) {
  using K = CollectionKind;
  using T = DBBoxDataType;
  switch (kind) {
    case K::Binary: return T::Binary;
    case K::ClusterList: return T::ClusterList;
    case K::FixedBytesList:
    case K::LayeredFixedBytesList:
    case K::BTreeSet:
    case K::PlainFixedBytesList: return T::FixedBytesList;
    case K::BytesList: return T::BytesList;
    case K::HashMap: return T::HashMap;
    case K::VarintStack: return T::VarintStack;
    case K::LooseList: return T::LooseList;
    case K::FlexLooseList: return T::FlexLooseList;
    case K::Unboxed: break;
  }
  klib::fatal("internal error: entered unreachable code");
}

std::optional<CollectionKind> base_kind(CollectionKind kind) {
  switch (kind) {
    case CollectionKind::BytesList: return CollectionKind::LooseList;
    case CollectionKind::LayeredFixedBytesList:
    case CollectionKind::BTreeSet: return CollectionKind::FixedBytesList;
    default: return std::nullopt;
  }
}

bool allowed_box_type(DBBoxDataType expected, DBBoxDataType current) {
  const auto& table = allowed_box_types();
  auto it = table.find(expected);
  return it != table.end() && it->second.contains(current);
}

DBBoxDataType current_data_type(const DBBoxMetaData& meta) {
  return DBBoxDataType(meta.owner != UINT32_MAX ? meta.ctx_data_type : meta.effective_data_type());
}

klib::Future<bool> check_box_data_type(const DBBox& box, CollectionKind kind) {
  DBBoxDataType expected = box_data_type(kind);
  DBBoxDataType current;
  {
    auto meta = co_await box.inner()->lock();
    current = current_data_type(*meta);
  }
  co_return current == expected || allowed_box_type(expected, current);
}

klib::Future<DBResult<void>> require_box_data_type(const DBBox& box, CollectionKind kind) {
  bool ok = co_await check_box_data_type(box, kind);
  if (!ok) co_return std::unexpected(DBError(DBErrorKind::WrongBoxType));
  co_return DBResult<void>{};
}

// Whether the box still has to be given `wanted`: yes when untyped; no when its type is accepted (only a type
// listed for itself, the fixed-bytes list's, is accepted again); otherwise the box belongs to another
// collection.
static DBResult<bool> needs_type(const DBBoxMetaData& meta, DBBoxDataType wanted) {
  DBBoxDataType current = current_data_type(meta);
  if (untyped(current)) return true;
  if (allowed_box_type(wanted, current)) return false;
  return std::unexpected(DBError::box_already_inited(current, wanted));
}

klib::Future<DBResult<void>> init_collection_box_type(DBContextWriteLocked& ctx, const DBBox& box,
                                                      CollectionKind kind) {
  DBBoxDataType wanted = box_data_type(kind);
  DBResult<bool> needed;
  {
    auto meta = co_await box.inner()->lock();
    needed = needs_type(*meta, wanted);
  }
  if (!needed) co_return std::unexpected(std::move(needed.error()));
  if (!*needed) co_return DBResult<void>{};
  co_return co_await DBContextWrite::set_box_data_type(ctx, *box.inner(), wanted);
}

klib::Future<DBResult<void>> init_collection_box_type(DBStorageContext& ctx, const DBBox& box, CollectionKind kind) {
  DBBoxDataType wanted = box_data_type(kind);
  uint64_t len;
  {
    auto meta = co_await box.inner()->lock();
    auto needed = needs_type(*meta, wanted);
    if (!needed) co_return std::unexpected(std::move(needed.error()));
    if (!*needed) co_return DBResult<void>{};
    meta->data_type = uint16_t(wanted);
    meta->ctx_data_type = uint16_t(wanted);
    len = meta->storage_len;
  }
  // Rewrites the box's info record, now with the new type; the length and the piece stay as they are.
  // The direct context holds the storage and the box-info list, so nothing else runs in between.
  co_return co_await ctx.resize_box_direct(*box.inner(), len);
}

}  // namespace kdb
