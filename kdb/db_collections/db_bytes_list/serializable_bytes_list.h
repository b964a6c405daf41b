#pragma once

// Typed rows over a bytes list. Every row holds one value of a record type T as one document of the compact
// self-describing value encoding (klib/serialize/value_codec); lists written elsewhere as JSON text can be
// read the same way. The wrapper keeps nothing of its own: rows, editor and iterator are the bytes list's.
//
//   auto ed = co_await list.editor(ctx);
//   co_await BytesListSerializableWrapper<Scene>::set(*ed, row, scene, ctx);
//   auto rows = co_await BytesListSerializableWrapper<Scene>::iter(list, ctx);
//   while (auto next = co_await rows->next(ctx); next && *next) { auto& [row, scene] = **next; ... }
//
// T takes part in the value encoding through write_value/read_value (value_codec.h), and in JSON through
// nlohmann's from_json.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_read.h"
#include "kdb/db_storage/db_error.h"
#include "klib/serialize/value_codec/value_codec.h"
#include "klib/task/future.h"

namespace kdb {

// The error of a value that cannot be written or of a row that `get` cannot decode.
DBError value_format_error(const klib::ValueError& error);
// The error of a row read in order that is not a document of the record type.
DBError row_decode_error(const klib::ValueError& error);
// The error of a row read in order that is not JSON text of the record type.
DBError json_row_error(std::string_view parser_text);

// A row decoded in order: the value, or the data error that names the decoder's complaint.
template <std::default_initializable T>
DBResult<T> decode_value_row(std::span<const uint8_t> row) {
  auto value = klib::decode_value_document<T>(row);
  if (!value) return std::unexpected(row_decode_error(value.error()));
  return std::move(*value);
}

template <std::default_initializable T>
DBResult<T> decode_json_row(std::span<const uint8_t> row) {
  // The parser and the record's from_json report through exceptions; they end here.
  try {
    return nlohmann::json::parse(row.begin(), row.end()).template get<T>();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(json_row_error(e.what()));
  }
}

// The rows of a list in the iterator's order (every row once, not by ascending index), each decoded
// by `Decode`. It holds the list's data and index locks while it lives. Rows of length 0 hold no value and
// are passed over, as `get` gives none for them.
template <class T, DBResult<T> (*Decode)(std::span<const uint8_t>)>
class SerializableRows {
 public:
  explicit SerializableRows(BytesListIter rows) : rows_(std::move(rows)) {}

  // The next row's index and value; none at the end. A row that does not decode is consumed: the next call
  // goes on with the following row.
  template <class Ctx>
  klib::Future<DBResult<std::optional<std::pair<uint64_t, T>>>> next(Ctx& ctx) {
    using Item = std::optional<std::pair<uint64_t, T>>;
    auto row = co_await rows_.next(ctx);
    while (row && *row && (*row)->second.empty()) row = co_await rows_.next(ctx);
    if (!row) co_return std::unexpected(std::move(row.error()));
    if (!*row) co_return Item{};
    auto value = Decode((*row)->second);
    if (!value) co_return std::unexpected(std::move(value.error()));
    co_return Item{std::pair<uint64_t, T>((*row)->first, std::move(*value))};
  }

 private:
  BytesListIter rows_;
};

template <std::default_initializable T>
struct BytesListSerializableWrapper {
  using Rows = SerializableRows<T, decode_value_row<T>>;
  using JsonRows = SerializableRows<T, decode_json_row<T>>;

  // Stores `value` in row r. True when the row existed and now holds the value; false, with nothing
  // written, when r names no row.
  static klib::Future<DBResult<bool>> set(BytesListCoreEditor& ed, uint64_t r, T value, DBContextWriteLocked& ctx) {
    std::vector<uint8_t> doc = klib::encode_value_document(value);
    co_return co_await ed.set(ctx, r, doc);
  }

  // The value in row r; none when the row is missing or empty.
  static klib::Future<DBResult<std::optional<T>>> get(BytesListCoreEditor& ed, uint64_t r, DBContextWriteLocked& ctx) {
    auto row = co_await ed.get(ctx, r);
    if (!row) co_return std::unexpected(std::move(row.error()));
    if (!*row || (*row)->empty()) co_return std::optional<T>{};
    auto value = klib::decode_value_document<T>(**row);
    if (!value) co_return std::unexpected(value_format_error(value.error()));
    co_return std::optional<T>(std::move(*value));
  }

  // Every row as a document of T, in the list's iteration order.
  template <class Ctx>
  static klib::Future<DBResult<Rows>> iter(const BytesListCore& list, Ctx& ctx) {
    auto rows = co_await BytesListIter::create(list, ctx);
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    co_return Rows(std::move(*rows));
  }

  // Every row as JSON text of T, in the list's iteration order.
  template <class Ctx>
  static klib::Future<DBResult<JsonRows>> iter_json(const BytesListCore& list, Ctx& ctx) {
    auto rows = co_await BytesListIter::create(list, ctx);
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    co_return JsonRows(std::move(*rows));
  }
};

}  // namespace kdb
