#pragma once

// An array of equal-size byte elements in one box, behind a 20-byte head and a user meta record U of the
// collection built on it (the B-tree map's info, the cluster list's widths):
//
//   [0, 20)            head: element size e u32, count n u64, meta length L u32, data start D u32
//   [20, 20 + L)       user meta
//   [D + i·e, ...)     element i
//
// Element positions always come from the stored D. A list of exactly one element may hold it shorter
// than e: trailing zero bytes are not stored and reads pad them back. An element size of 0 is set by the
// first append.
//
// The box is the truth, as for the loose list and the varint stack: a locked list reads its head and user
// meta through its context and changes a private copy of them, which reaches the box only through
// `save_info` and other transactions with the commit. An aborted transaction so takes its appends, moves and
// head changes with it; the shared state is only the lock that serialises the users.
//
// Every operation is a template over the context kind (read context, direct storage context, write
// transaction; box_access.h); those that change the box take one of the last two.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kdb/db_collections/types/box_access.h"
#include "kdb/db_collections/types/collection_kind.h"
#include "kdb/db_collections/types/singleton_registry.h"
#include "kdb/db_context/storage_lock_slot.h"
#include "kdb/db_lock_order.h"
#include "kdb/db_storage/db_error.h"
#include "kdb/db_structure/const_size_record.h"
#include "kdb/db_structure/db_box.h"
#include "klib/serialize/const_size_serialize.h"
#include "klib/sync/locks/async_lock.h"
#include "klib/task/future.h"

namespace kdb {

inline constexpr uint64_t kFixedBytesHeadSize = kMInfoSize;

// The decoded head and user meta, as the locking context read them.
template <klib::ConstSizeSerialize U>
struct FixedBytesListHead {
  MInfo info;
  U meta;
};

// Elements as rows of one size in one contiguous buffer.
struct RowBuffer {
  uint32_t row_size = 0;
  std::vector<uint8_t> bytes;

  size_t rows() const { return row_size ? bytes.size() / row_size : 0; }
  std::span<const uint8_t> row(size_t i) const { return {bytes.data() + i * row_size, row_size}; }
};

// Change marks of a locked list.
inline constexpr uint8_t kFixedBytesInfoChanged = 1 << 0;
inline constexpr uint8_t kFixedBytesMetaChanged = 1 << 1;

// Moves are copied through a buffer of at most this many bytes.
inline constexpr uint64_t kMoveBufferSize = 5 * 1024 * 1024;

// Copies `len` bytes of a box from offset `from` to offset `to`, correct for any overlap: a long copy whose
// target overlaps the source after its start goes back to front, every other one front to back.
template <class Ctx>
klib::Future<DBResult<void>> move_box_bytes(Ctx& ctx, const DBBox& box, uint64_t from, uint64_t to, uint64_t len) {
  if (len == 0) co_return DBResult<void>{};
  uint64_t chunk = std::min(len, kMoveBufferSize);
  std::vector<uint8_t> buf(chunk);
  bool backwards = from < to && len > chunk && to < from + len;
  for (uint64_t done = 0; done < len;) {
    uint64_t n = std::min(chunk, len - done);
    uint64_t off = backwards ? len - done - n : done;
    std::span<uint8_t> part(buf.data(), n);
    if (auto r = co_await box_read(ctx, box, from + off, part); !r) co_return from_box(std::move(r));
    if (auto r = co_await box_write(ctx, box, to + off, part); !r) co_return from_box(std::move(r));
    done += n;
  }
  co_return DBResult<void>{};
}

// "Unmatched bytes piece len": a piece of another length than the list's elements.
DBError unmatched_piece_len_error(uint64_t piece_len, uint32_t elem_size);
// "invalid bytes list info": a head whose data start lies inside the head or whose elements lie past the box.
DBError invalid_bytes_list_info_error();

// The locked list: the box, the list's lock, the head as the locking context read it with the changes made
// since, and the change marks. The handle the lock was taken from must outlive it.
template <klib::ConstSizeSerialize U>
class DBFixedBytesList {
 public:
  using Head = FixedBytesListHead<U>;

  DBFixedBytesList(DBBox b, klib::AsyncLock<>::Guard guard, Head head)
      : b(std::move(b)), guard(std::move(guard)), head(std::move(head)) {}

  const MInfo& info() const { return head.info; }
  // The user meta; its owner sets `kFixedBytesMetaChanged` in `marks` when it stores a new value.
  U& meta() { return head.meta; }

  // `count` elements from `start`, count·e bytes.
  template <class Ctx>
  klib::Future<DBResult<std::vector<uint8_t>>> read_range(Ctx& ctx, uint64_t start, uint64_t count) {
    std::vector<uint8_t> out;
    if (auto r = co_await read_into(ctx, start, count, out); !r) co_return std::unexpected(std::move(r.error()));
    co_return out;
  }

  // The same elements as rows, for callers that decode them one by one.
  template <class Ctx>
  klib::Future<DBResult<RowBuffer>> read_elems_into(Ctx& ctx, uint64_t start, uint64_t count) {
    RowBuffer rows{info().elem_size, {}};
    if (auto r = co_await read_into(ctx, start, count, rows.bytes); !r) co_return std::unexpected(std::move(r.error()));
    co_return rows;
  }

  // Adds the pieces as elements after the last one. Pieces must be e bytes long; the element of a list that
  // will hold just one may be shorter. A piece that breaks the rule fails before anything changes.
  template <class Ctx>
  klib::Future<DBResult<void>> append(Ctx& ctx, std::span<const std::vector<uint8_t>> pieces) {
    if (pieces.empty()) co_return DBResult<void>{};
    MInfo& in = head.info;
    uint32_t e = in.elem_size ? in.elem_size : uint32_t(pieces[0].size());
    uint64_t k = pieces.size();
    bool single = in.count == 0 && k == 1;
    for (const auto& p : pieces) {
      if (p.size() > e || (!single && p.size() != e)) co_return std::unexpected(unmatched_piece_len_error(p.size(), e));
    }
    uint64_t box_end = co_await box_len(ctx, b);
    uint64_t d = in.data_start;
    uint64_t at = d + in.count * e;
    std::vector<uint8_t> bytes;
    if (single) {
      // Trailing zeros are left out, but bytes already stored are never cut.
      const auto& p = pieces[0];
      uint64_t stored = box_end > d ? box_end - d : 0;
      bytes.assign(p.begin(), p.begin() + trim_zero_len(p, std::min<uint64_t>(p.size(), stored)));
    } else {
      bytes.reserve(k * e);
      for (const auto& p : pieces) bytes.insert(bytes.end(), p.begin(), p.end());
    }
    if (box_end < at + bytes.size()) {
      if (auto r = co_await box_set_len(ctx, b, at + bytes.size()); !r) co_return from_box(std::move(r));
    }
    // The one element stored short is completed before others follow it.
    if (in.count == 1 && box_end < d + e) {
      uint64_t from = std::max(box_end, d);
      std::vector<uint8_t> zeros(d + e - from);
      if (auto r = co_await box_write(ctx, b, from, zeros); !r) co_return from_box(std::move(r));
    }
    if (!bytes.empty()) {
      if (auto r = co_await box_write(ctx, b, at, bytes); !r) co_return from_box(std::move(r));
    }
    in.elem_size = e;
    in.count += k;
    marks |= kFixedBytesInfoChanged;
    co_return DBResult<void>{};
  }

  // Changes the element size of an empty list.
  DBResult<void> set_elem_size(uint32_t size) {
    if (head.info.count != 0) {
      return std::unexpected(
          DBError::owned(DBErrorKind::ErrMsg, "cannot update element size of fixed bytes list when not empty"));
    }
    head.info.elem_size = size;
    return {};
  }

  // Removes `count` elements at `start` and fills the gap with the list's last elements, in their order.
  template <class Ctx>
  klib::Future<DBResult<void>> move_elems(Ctx& ctx, uint64_t start, uint64_t count) {
    MInfo& in = head.info;
    if (start > in.count || count > in.count - start) {
      co_return std::unexpected(DBError(DBErrorKind::InvalidParam, "fixed bytes list move out of range"));
    }
    uint64_t e = in.elem_size;
    uint64_t moved = std::min(count, in.count - count - start);
    if (auto r = co_await move_box_bytes(ctx, b, in.data_start + (in.count - moved) * e, in.data_start + start * e,
                                         moved * e);
        !r) {
      co_return r;
    }
    marks |= kFixedBytesInfoChanged;
    in.count -= count;
    co_return from_box(co_await box_set_len(ctx, b, in.data_start + in.count * e));
  }

  template <class Ctx>
  klib::Future<DBResult<void>> clear(Ctx& ctx) {
    marks |= kFixedBytesInfoChanged;
    head.info.count = 0;
    co_return from_box(co_await box_set_len(ctx, b, head.info.data_start));
  }

  // Writes the head and the user meta back, in one write, when either is marked; the marks stay on failure.
  template <class Ctx>
  klib::Future<DBResult<void>> save_info(Ctx& ctx) {
    if (!marks) co_return DBResult<void>{};
    uint8_t meta[klib::CSSerialize<U>::kSize];
    encode_record(head.meta, meta);
    if (auto r = co_await write_const_size_record(ctx, b, 0, head.info, meta); !r) co_return r;
    marks = 0;
    co_return DBResult<void>{};
  }

  DBBox b;
  klib::AsyncLock<>::Guard guard;
  Head head;
  uint8_t marks = 0;

 private:
  template <class Ctx>
  klib::Future<DBResult<void>> read_into(Ctx& ctx, uint64_t start, uint64_t count, std::vector<uint8_t>& out) {
    auto meta = co_await b.inner()->lock();
    co_return read_held(ctx, *meta, start, count, out);
  }

 public:
  // `read_range` into `out` for a caller that holds the context's storage lock and the list box's record
  // (`meta`, locked from `b.inner()`): reads without waiting.
  template <class Ctx>
  DBResult<void> read_held(Ctx& ctx, DBBoxMetaData& meta, uint64_t start, uint64_t count, std::vector<uint8_t>& out) {
    const MInfo& in = head.info;
    if (start > in.count || count > in.count - start) {
      return std::unexpected(DBError(DBErrorKind::InvalidParam, "fixed bytes list read out of range"));
    }
    uint64_t e = in.elem_size;
    out.assign(count * e, 0);
    uint64_t at = in.data_start + start * e;
    std::span<uint8_t> dest(out);
    if (start == 0 && in.count == 1) {
      // The single element may be stored short; the rest of it reads as zeros.
      uint64_t box_end = box_len_held(ctx, meta);
      uint64_t stored = box_end > in.data_start ? box_end - in.data_start : 0;
      dest = dest.first(std::min<uint64_t>(dest.size(), stored));
    }
    return box_read_held(ctx, meta, at, dest);
  }
  // Starts loading the elements that `read_held` calls for each of `elements` will read, so that their cache
  // misses overlap (`box_prefetch_held`): the first `kMaxPrefetch` of them, those out of range passed over.
  template <class Ctx>
  void prefetch_held(Ctx& ctx, const DBBoxMetaData& meta, std::span<const uint64_t> elements) {
    const MInfo& in = head.info;
    std::array<uint64_t, kMaxPrefetch> positions;
    size_t n = 0;
    for (const uint64_t i : elements) {
      if (i < in.count && n < positions.size()) positions[n++] = in.data_start + i * in.elem_size;
    }
    box_prefetch_held(ctx, meta, std::span(positions).first(n), in.elem_size);
  }
  static constexpr size_t kMaxPrefetch = 32;
};

// The shared state of an open list, one per box and user meta type: the box and the lock its users take.
template <klib::ConstSizeSerialize U>
struct DBFixedBytesListWithMetaInner {
  using UserMeta = U;
  static constexpr uint16_t kTypeKey = kFixedBytesListTypeKey;

  explicit DBFixedBytesListWithMetaInner(DBBox b) : b(std::move(b)) {}
  const DBBox& registry_box() const { return b; }

  DBBox b;
  klib::AsyncLock<> lock{kRankCollection};
};

// The head and user meta of a list's box as the context sees it, checked against the box before anything is
// read through them. A head never completed (count and meta length 0) reads with the list's meta length.
template <klib::ConstSizeSerialize U, class Ctx>
klib::Future<DBResult<FixedBytesListHead<U>>> read_fixed_bytes_head(Ctx& ctx, const DBBox& box) {
  constexpr uint32_t kMetaLen = klib::CSSerialize<U>::kSize;
  auto info = co_await read_record<MInfo>(ctx, box, 0);
  if (!info) co_return std::unexpected(std::move(info.error()));
  if (info->count == 0 && info->meta_len == 0) {
    info->meta_len = kMetaLen;
  } else if (info->meta_len != kMetaLen) {
    co_return std::unexpected(DBError::owned(DBErrorKind::DBDataErr, "Fixed bytes list meta size not match"));
  }
  auto meta = co_await read_record<U>(ctx, box, kFixedBytesHeadSize);
  if (!meta) co_return std::unexpected(std::move(meta.error()));
  if (info->data_start < uint64_t(kMetaLen) + kFixedBytesHeadSize)
    co_return std::unexpected(invalid_bytes_list_info_error());
  uint64_t box_end = co_await box_len(ctx, box);
  uint64_t e = info->elem_size;
  uint64_t need = info->count < 2 ? 0 : info->count * e;
  if ((e && info->count > UINT64_MAX / e) || box_end < info->data_start || box_end - info->data_start < need) {
    co_return std::unexpected(invalid_bytes_list_info_error());
  }
  co_return FixedBytesListHead<U>{*info, std::move(*meta)};
}

// Takes the lock of the list whose shared state is `inner`, letting the context's storage lock go while it
// waits (storage_lock_slot.h), then reads the head through the context, taking its storage lock for the read
// when it holds none. `inner` must outlive the locked list.
template <class Inner, class Ctx>
klib::Future<DBResult<DBFixedBytesList<typename Inner::UserMeta>>> lock_fixed_bytes_list(Ctx& ctx, Inner& inner) {
  auto guard = co_await lock_beside_storage(ctx, inner.lock);
  auto head = co_await with_storage(ctx, read_fixed_bytes_head<typename Inner::UserMeta>(ctx, inner.b));
  if (!head) co_return std::unexpected(std::move(head.error()));
  co_return DBFixedBytesList<typename Inner::UserMeta>(inner.b, std::move(guard), std::move(*head));
}

// Opens the list of a box as the state type `Inner` (the fixed-bytes list's, or that of a collection that is
// one, like the compact-int cluster list), or returns the state already registered for it.
template <class Inner, class Ctx>
klib::Future<DBResult<SingletonColl<Inner>>> open_fixed_bytes_list(Ctx& ctx, DBBox box) {
  auto registered = SingletonRegistry::get<Inner>(box);
  if (!registered) co_return std::unexpected(std::move(registered.error()));
  if (*registered) co_return std::move(**registered);

  // The head is read here too, so that a damaged list fails when it is opened.
  auto info = co_await read_record<MInfo>(ctx, box, 0);
  if (!info) co_return std::unexpected(std::move(info.error()));
  if constexpr (!kReadOnlyContext<Ctx>) {
    // A head never completed gets the list's meta length; a read context only reads it so.
    if (info->count == 0 && info->meta_len == 0) {
      info->meta_len = klib::CSSerialize<typename Inner::UserMeta>::kSize;
      if (auto r = co_await write_const_size_record(ctx, box, 0, *info); !r) {
        co_return std::unexpected(std::move(r.error()));
      }
    }
  }
  if (auto head = co_await read_fixed_bytes_head<typename Inner::UserMeta>(ctx, box); !head) {
    co_return std::unexpected(std::move(head.error()));
  }
  co_return SingletonRegistry::get_or_insert(std::make_shared<Inner>(std::move(box)));
}

// Lays a new head into a box: head {e, 0, L, 20 + L} and the user meta, the box grown to hold them.
template <klib::ConstSizeSerialize U, class Ctx>
klib::Future<DBResult<void>> write_fixed_bytes_head(Ctx& ctx, const DBBox& box, uint32_t elem_size, U meta) {
  constexpr uint32_t kMetaLen = klib::CSSerialize<U>::kSize;
  if (auto r = co_await box_ensure_len(ctx, box, kFixedBytesHeadSize + kMetaLen); !r) co_return from_box(std::move(r));
  uint8_t meta_bytes[kMetaLen];
  encode_record(meta, meta_bytes);
  co_return co_await write_const_size_record(
      ctx, box, 0, MInfo{elem_size, 0, kMetaLen, uint32_t(kFixedBytesHeadSize + kMetaLen)}, meta_bytes);
}

// The handle callers keep.
template <klib::ConstSizeSerialize U>
class DBFixedBytesListWithMeta {
 public:
  using Inner = DBFixedBytesListWithMetaInner<U>;

  explicit DBFixedBytesListWithMeta(SingletonColl<Inner> inner) : inner(std::move(inner)) {}

  // Makes a new list in a box typed for it (or still untyped) and opens it.
  template <class Ctx>
  static klib::Future<DBResult<DBFixedBytesListWithMeta>> create(Ctx& ctx, DBBox box, uint32_t elem_size, U meta) {
    if (auto r = co_await init_collection_box_type(ctx, box, CollectionKind::FixedBytesList); !r) {
      co_return std::unexpected(std::move(r.error()));
    }
    if (auto r = co_await write_fixed_bytes_head(ctx, box, elem_size, meta); !r) {
      co_return std::unexpected(std::move(r.error()));
    }
    co_return co_await open(ctx, std::move(box));
  }

  template <class Ctx>
  static klib::Future<DBResult<DBFixedBytesListWithMeta>> open(Ctx& ctx, DBBox box) {
    auto inner = co_await open_fixed_bytes_list<Inner>(ctx, std::move(box));
    if (!inner) co_return std::unexpected(std::move(inner.error()));
    co_return DBFixedBytesListWithMeta(std::move(*inner));
  }

  // Waits for the list's lock, first come first served, letting the context's storage lock go meanwhile
  // (storage_lock_slot.h), then reads the head through the context. This handle must outlive the locked list.
  template <class Ctx>
  klib::Future<DBResult<DBFixedBytesList<U>>> lock(Ctx& ctx) const {
    return lock_fixed_bytes_list(ctx, *inner);
  }

  SingletonColl<Inner> inner;
};

}  // namespace kdb
