/*
 * Converts ids to and from tree keys, and gives checked access to entry payloads, so that an entry
 * of the wrong kind becomes a data error instead of a misread number.
 */
#include "kdb/db_collections/db_btree_map/tree_types.h"

namespace kdb {

namespace {

// Big-endian, so comparing the words as numbers orders ids as their bytes do.
uint64_t load_be64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void store_be64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

}  // namespace

DBError tree_data_error(const char* text) { return DBError::owned(DBErrorKind::DBDataErr, text); }

TreeKey BTreeKeyTraits<klib::IdV1>::to_parts(const klib::IdV1& id) {
  std::array<uint8_t, 16> bytes;
  id.to_bytes(bytes);
  return {load_be64(bytes.data()), load_be64(bytes.data() + 8), 0};
}

// Reverses `to_parts`; the third part is ignored, being 0 for ids.
klib::IdV1 BTreeKeyTraits<klib::IdV1>::from_parts(const TreeKey& p) {
  std::array<uint8_t, 16> bytes;
  store_be64(bytes.data(), p[0]);
  store_be64(bytes.data() + 8, p[1]);
  return klib::IdV1::from_bytes(bytes);
}

DBResult<uint64_t> TrunkOrLeaf::leaf() const {
  if (tag_ != Tag::Leaf) return std::unexpected(tree_data_error(kWrongBranchText));
  return payload_;
}

DBResult<uint64_t> TrunkOrLeaf::to_val() const {
  if (tag_ != Tag::Leaf) return std::unexpected(tree_data_error(kToValOnTrunkText));
  return payload_;
}

DBResult<uint64_t> TrunkOrLeaf::to_idx() const {
  if (tag_ != Tag::Trunk) return std::unexpected(tree_data_error(kToIdxOnLeafText));
  return payload_;
}

// `search.extra` must be set whenever a value is compared, as it is dereferenced unchecked.
DBResult<std::strong_ordering> cmp_value_bound(const TreeEntry& search, const TreeEntry& entry, bool leaf) {
  if (leaf) {
    // A trunk entry at leaf level means a damaged tree; it is reported, not trusted.
    auto stored = entry.value.leaf();
    if (!stored) return std::unexpected(stored.error());
    return *search.extra <=> *stored;
  }
  // A separator without a value cannot decide between equal keys, so it counts as equal.
  if (!entry.extra) return std::strong_ordering::equal;
  return *search.extra <=> *entry.extra;
}

}  // namespace kdb
