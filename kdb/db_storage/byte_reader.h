#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "kdb/db_storage/db_error.h"
#include "kdb/db_utils/le.h"
#include "klib/serialize/const_size_serialize.h"
#include "klib/utils/compact_int/compact_int.h"

namespace kdb {

// Reads the records of a sync's logs (head record, undo records) front to back. Data that ends inside a
// value gives `CSSerializeErr`: unexpected end of data naming the value's type, or the compact-integer
// error of a varint.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  bool empty() const { return at_ == data_.size(); }
  size_t remaining() const { return data_.size() - at_; }

  DBResult<std::span<const uint8_t>> bytes(uint64_t n, std::string_view type) {
    if (n > remaining()) return end_of_data(type);
    auto out = data_.subspan(at_, n);
    at_ += n;
    return out;
  }

  template <std::unsigned_integral T>
  DBResult<T> fixed(std::string_view type) {
    auto b = bytes(sizeof(T), type);
    if (!b) return std::unexpected(b.error());
    return load_le<T>(b->data());
  }

  // A stored bool: 0 or 1, any other byte is an unexpected byte.
  DBResult<bool> boolean() {
    auto b = bytes(1, "bool");
    if (!b) return std::unexpected(b.error());
    auto v = klib::CSSerialize<bool>::read(b->data());
    if (!v) return std::unexpected(DBError::cs_serialize(std::move(v.error())));
    return *v;
  }

  DBResult<uint32_t> varint_u32() { return varint(klib::read_varint_u32(data_.subspan(at_))); }
  DBResult<uint64_t> varint_u64() { return varint(klib::read_varint_u64(data_.subspan(at_))); }

 private:
  static std::unexpected<DBError> end_of_data(std::string_view type) {
    return std::unexpected(DBError::cs_serialize(klib::CSSerializeErr::unexpected_data_end(std::string(type))));
  }

  template <class T>
  DBResult<T> varint(std::expected<klib::Varint<T>, klib::CompactIntError> v) {
    if (!v) return std::unexpected(DBError::cs_serialize(klib::CSSerializeErr::compact_int(std::move(v.error()))));
    at_ += v->len;
    return v->value;
  }

  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

}  // namespace kdb
