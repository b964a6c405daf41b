#pragma once

#include <compare>
#include <cstdint>

#include "kdb/db_collections/db_btree_map/tree_types.h"
#include "klib/utils/id_v1.h"

namespace kdb {

// The key of one cached scene thumbnail: the scene's id and the kind of image (0, the scene list's).
struct ThumbnailId {
  klib::IdV1 scene_id;
  uint16_t kind = 0;

  bool operator==(const ThumbnailId&) const = default;
};

// A thumbnail key is stored in 18 bytes and orders by its kind first, then by the scene id as identifiers
// order.
template <>
struct BTreeKeyTraits<ThumbnailId> {
  static constexpr uint32_t kParts = 3;
  static constexpr std::array<uint32_t, kMaxKeyParts> kPartSizes{2, 8, 8};
  static TreeKey to_parts(const ThumbnailId& id) {
    TreeKey scene = BTreeKeyTraits<klib::IdV1>::to_parts(id.scene_id);
    return {id.kind, scene[0], scene[1]};
  }
  static ThumbnailId from_parts(const TreeKey& p) {
    return {BTreeKeyTraits<klib::IdV1>::from_parts({p[1], p[2], 0}), static_cast<uint16_t>(p[0])};
  }
};

}  // namespace kdb
