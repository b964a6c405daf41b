#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "kdb/db_storage/db_error.h"
#include "klib/serialize/const_size_serialize.h"

namespace kdb {

// The extension of a plain loose list's meta record: nothing.
struct NoExt {
  bool operator==(const NoExt&) const = default;
};

// The meta record at offset 0 of a loose list's box: 17 bytes of the list's own, then the record of
// the collection built on it (`Ext`), which the loose list keeps and writes back but never reads.
template <class Ext>
struct LooseListMInfo {
  uint64_t slot_count = 0;      // slots in use and free
  uint32_t free_store_box = 0;  // the box of the free-slot store
  uint32_t row_len = 0;         // row bytes of one slot (the flag byte follows them)
  uint8_t reserved = 0;         // kept as found
  Ext ext{};

  bool operator==(const LooseListMInfo&) const = default;
};

inline constexpr size_t kLooseListOwnMetaSize = 17;

// The record of a list that carries nothing else.
using PlainMInfo = LooseListMInfo<NoExt>;

// Decodes the record at the start of `bytes`; fewer bytes than the record fail with its type path.
template <class M>
DBResult<M> decode_meta(std::span<const uint8_t> bytes) {
  size_t cursor = 0;
  auto m = klib::cs_deserialize<M>(bytes, cursor);
  if (!m) return std::unexpected(DBError::cs_serialize(std::move(m.error())));
  return std::move(*m);
}

template <class M>
std::vector<uint8_t> encode_meta(const M& m) {
  std::vector<uint8_t> out(klib::CSSerialize<M>::kSize);
  auto written = klib::CSSerialize<M>::write(m, out.data());
  (void)written;  // the records of this file only hold plain numbers, which always encode
  return out;
}

}  // namespace kdb

template <>
struct klib::CSSerialize<kdb::NoExt> {
  static constexpr size_t kSize = 0;
  static std::string type_name() { return "()"; }
  static std::expected<void, CSSerializeErr> write(const kdb::NoExt&, uint8_t*) { return {}; }
  static std::expected<kdb::NoExt, CSSerializeErr> read(const uint8_t*) { return kdb::NoExt{}; }
};

template <class Ext>
struct klib::CSSerialize<kdb::LooseListMInfo<Ext>> {
  using M = kdb::LooseListMInfo<Ext>;
  static constexpr size_t kSize = kdb::kLooseListOwnMetaSize + CSSerialize<Ext>::kSize;
  static std::string type_name() {
    return "kdb::db_collections::db_loose_list::loose_list::MInfo<" + CSSerialize<Ext>::type_name() + ">";
  }
  static std::expected<void, CSSerializeErr> write(const M& m, uint8_t* out) {
    (void)CSSerialize<uint64_t>::write(m.slot_count, out);
    (void)CSSerialize<uint32_t>::write(m.free_store_box, out + 8);
    (void)CSSerialize<uint32_t>::write(m.row_len, out + 12);
    out[16] = m.reserved;
    return CSSerialize<Ext>::write(m.ext, out + kdb::kLooseListOwnMetaSize);
  }
  static std::expected<M, CSSerializeErr> read(const uint8_t* in) {
    M m;
    m.slot_count = *CSSerialize<uint64_t>::read(in);
    m.free_store_box = *CSSerialize<uint32_t>::read(in + 8);
    m.row_len = *CSSerialize<uint32_t>::read(in + 12);
    m.reserved = in[16];
    auto ext = CSSerialize<Ext>::read(in + kdb::kLooseListOwnMetaSize);
    if (!ext) return std::unexpected(std::move(ext.error()));
    m.ext = std::move(*ext);
    return m;
  }
};
