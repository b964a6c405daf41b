#pragma once

// A growing list of clusters, each a pair of u32, in as few bytes as the numbers stored so far need. All
// clusters share two widths (0 to 4 bytes), kept as the two-byte user meta of a fixed-bytes list whose
// element size is their sum; a cluster is its first number big-endian in the first width's bytes, then
// the second in the second's. When a number outgrows its width, the widths grow and every cluster is
// encoded again.
//
//   [0, 20)   fixed-bytes list head: element size, count, meta length 2, data start 22
//   [20, 22)  first width, second width
//   [22, ...) the clusters

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kdb/db_collections/db_fixed_bytes_list/db_fixed_bytes_list.h"
#include "kdb/db_storage/db_error.h"
#include "klib/task/future.h"
#include "klib/utils/compact_int/compact_int.h"

namespace kdb {

struct SchemaMata {
  uint8_t first_width = 1;
  uint8_t second_width = 1;
  static constexpr std::string_view kCsTypeName = "kdb::db_schema::SchemaMata";
  static constexpr auto kCsFields = std::tuple{&SchemaMata::first_width, &SchemaMata::second_width};
  bool operator==(const SchemaMata&) const = default;
};

using Cluster = std::pair<uint32_t, uint32_t>;

// Bytes a number needs: 1 below 256, 2 below 65,536, 3 below 16,777,216, else 4.
uint8_t compact_int_width(uint32_t value);
// One cluster in the given widths; a number too large for its width fails with `WriteOverflow`.
DBResult<std::vector<uint8_t>> encode_cluster(const Cluster& cluster, SchemaMata widths);
// A width above 4 fails with `ReadOverflow`, a cluster shorter than its widths with `DeserializeBufLen`.
DBResult<Cluster> decode_cluster(std::span<const uint8_t> bytes, SchemaMata widths);

// The shared state: a fixed-bytes list's, registered as its own type under the same family key, so that a
// cluster list and a fixed-bytes list are never open on one box at once.
struct DBCompactIntClusterListInner : DBFixedBytesListWithMetaInner<SchemaMata> {
  using DBFixedBytesListWithMetaInner<SchemaMata>::DBFixedBytesListWithMetaInner;
};

class DBCompactIntClusterList {
 public:
  using Inner = DBCompactIntClusterListInner;

  // The list under its lock, with the change marks of the fixed-bytes list it is.
  class Guard {
   public:
    explicit Guard(DBFixedBytesList<SchemaMata> list) : list(std::move(list)) {}

    SchemaMata widths() const { return list.head.meta; }

    // Appends the clusters, encoded in the given widths, which must match the list's element size.
    template <class Ctx>
    klib::Future<DBResult<void>> write_clusters(Ctx& ctx, std::span<const Cluster> clusters, SchemaMata widths) {
      uint32_t e = list.info().elem_size;
      uint32_t want = uint32_t(widths.first_width) + widths.second_width;
      if (e != 0 && e != want) {
        co_return std::unexpected(DBError::owned(
            DBErrorKind::DBDataErr, fmt::format("wrong compact int element size: {}, size in info: {}", want, e)));
      }
      if (e == 0) {
        list.head.info.elem_size = want;
        list.marks |= kFixedBytesInfoChanged;
      }
      co_return co_await append_encoded(ctx, clusters, widths);
    }

    // Encodes every cluster again from the old widths in the new ones. The widths held in the guard stay: the
    // caller stores the new ones and marks them after a success (as `widen_for` does).
    template <class Ctx>
    klib::Future<DBResult<void>> update(Ctx& ctx, SchemaMata from, SchemaMata to) {
      if (from == to) co_return DBResult<void>{};
      auto clusters = co_await decode_all(ctx, from);
      if (!clusters) co_return std::unexpected(std::move(clusters.error()));
      if (auto r = co_await list.clear(ctx); !r) co_return r;
      if (auto r = list.set_elem_size(uint32_t(to.first_width) + to.second_width); !r) co_return r;
      co_return co_await append_encoded(ctx, *clusters, to);
    }

    // Grows the widths, when needed, so that `cluster` fits them, encoding the stored clusters again.
    template <class Ctx>
    klib::Future<DBResult<void>> widen_for(Ctx& ctx, Cluster cluster) {
      SchemaMata from = widths();
      SchemaMata to{std::max(from.first_width, compact_int_width(cluster.first)),
                    std::max(from.second_width, compact_int_width(cluster.second))};
      if (to == from) co_return DBResult<void>{};
      if (auto r = co_await update(ctx, from, to); !r) co_return r;
      list.meta() = to;
      list.marks |= kFixedBytesMetaChanged;
      co_return DBResult<void>{};
    }

    // All clusters in order, decoded with the widths held in the guard.
    template <class Ctx>
    klib::Future<DBResult<std::vector<Cluster>>> read_clusters(Ctx& ctx) {
      return decode_all(ctx, widths());
    }

    // Writes the head and the widths back when marked, then lets the lock go, whatever the outcome.
    template <class Ctx>
    static klib::Future<DBResult<void>> save_info(Guard guard, Ctx& ctx) {
      co_return co_await guard.list.save_info(ctx);
    }

    DBFixedBytesList<SchemaMata> list;

   private:
    template <class Ctx>
    klib::Future<DBResult<void>> append_encoded(Ctx& ctx, std::span<const Cluster> clusters, SchemaMata widths) {
      std::vector<std::vector<uint8_t>> pieces;
      pieces.reserve(clusters.size());
      for (const auto& c : clusters) {
        auto bytes = encode_cluster(c, widths);
        if (!bytes) co_return std::unexpected(std::move(bytes.error()));
        pieces.push_back(std::move(*bytes));
      }
      co_return co_await list.append(ctx, pieces);
    }

    template <class Ctx>
    klib::Future<DBResult<std::vector<Cluster>>> decode_all(Ctx& ctx, SchemaMata widths) {
      auto rows = co_await list.read_elems_into(ctx, 0, list.info().count);
      if (!rows) co_return std::unexpected(std::move(rows.error()));
      std::vector<Cluster> out;
      out.reserve(rows->rows());
      for (size_t i = 0; i < rows->rows(); ++i) {
        auto c = decode_cluster(rows->row(i), widths);
        if (!c) co_return std::unexpected(std::move(c.error()));
        out.push_back(*c);
      }
      co_return out;
    }
  };

  explicit DBCompactIntClusterList(SingletonColl<Inner> inner) : inner(std::move(inner)) {}

  // Lays a new list into an empty box, with the given widths and clusters.
  template <class Ctx>
  static klib::Future<DBResult<void>> create(Ctx& ctx, DBBox box, SchemaMata widths,
                                             std::span<const Cluster> clusters) {
    uint32_t e = uint32_t(widths.first_width) + widths.second_width;
    if (auto r = co_await write_fixed_bytes_head(ctx, box, e, widths); !r) co_return r;
    if (clusters.empty()) co_return DBResult<void>{};
    auto list = co_await open(ctx, std::move(box));
    if (!list) co_return std::unexpected(std::move(list.error()));
    auto guard = co_await list->lock(ctx);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    if (auto r = co_await guard->write_clusters(ctx, clusters, widths); !r) co_return r;
    co_return co_await Guard::save_info(std::move(*guard), ctx);
  }

  template <class Ctx>
  static klib::Future<DBResult<DBCompactIntClusterList>> open(Ctx& ctx, DBBox box) {
    auto inner = co_await open_fixed_bytes_list<Inner>(ctx, std::move(box));
    if (!inner) co_return std::unexpected(std::move(inner.error()));
    co_return DBCompactIntClusterList(std::move(*inner));
  }

  // Waits for the list's lock, first come first served, letting the context's storage lock go meanwhile
  // (storage_lock_slot.h), then reads the head through the context. This handle must outlive the guard.
  template <class Ctx>
  klib::Future<DBResult<Guard>> lock(Ctx& ctx) const {
    auto list = co_await lock_fixed_bytes_list(ctx, *inner);
    if (!list) co_return std::unexpected(std::move(list.error()));
    co_return Guard(std::move(*list));
  }

  SingletonColl<Inner> inner;
};

}  // namespace kdb
