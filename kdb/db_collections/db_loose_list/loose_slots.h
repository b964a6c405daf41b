#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "kdb/db_collections/db_box_with_meta/db_box_with_meta.h"
#include "kdb/db_storage/db_error.h"
#include "kdb/db_utils/fatal.h"
#include "klib/task/future.h"
#include "klib/utils/map_utils/fx_hash.h"

namespace kdb {

// Slots recently seen in use, so that an overwrite need not read the flag byte first. Slot i may only be
// remembered in entry (5 x i) mod 16.
class InUseMemory {
 public:
  bool holds(uint64_t i) const { return entries_[at(i)] == i; }
  void remember(uint64_t i) { entries_[at(i)] = i; }
  // Forgets whatever slot the entry of i holds.
  void forget(uint64_t i) { entries_[at(i)].reset(); }

 private:
  static size_t at(uint64_t i) { return (5 * i) % 16; }
  std::array<std::optional<uint64_t>, 16> entries_;
};

// Bit 7 of a slot's flag byte: the slot is in use. Bits 0-6 carry the row's tag.
inline constexpr uint8_t kSlotInUse = 0x80;

// A row read from a slot: its bytes and its tag.
struct LooseRow {
  std::vector<uint8_t> value;
  uint8_t tag = 0;
  bool operator==(const LooseRow&) const = default;
};

// The slots of a locked loose list: the list's box with its meta record `M` (a private copy, written back
// by the list's save), and what the list remembers about slots while it is locked. Slot i is the row_len
// bytes at data offset i x (row_len + 1), followed by its flag byte. The operations' bodies are in
// loose_list_impl.h, compiled once per record type and context kind.
template <class M>
struct LooseSlots {
  DBBoxWithMeta<M> box;
  M meta;
  M saved_meta;  // as found at lock time, then as last written
  InUseMemory in_use;
  std::unordered_set<uint64_t, klib::FxHash64> fresh;  // reserved and not written since

  uint64_t slot_pos(uint64_t i) const { return i * (uint64_t{meta.row_len} + 1); }
  uint64_t flag_pos(uint64_t i) const { return slot_pos(i) + meta.row_len; }

  // The stored flag byte of slot i; false (tag 0) beyond the slot count.
  template <class Ctx>
  klib::Future<DBResult<std::pair<bool, uint8_t>>> is_used(Ctx& ctx, uint64_t i) const;

  // Whether slot i is in use, asking first what the list remembers: a slot seen in use (unless `fresh_only`),
  // then a reserved slot (which leaves the fresh set), then the flag byte.
  template <class Ctx>
  klib::Future<DBResult<bool>> in_use_now(Ctx& ctx, uint64_t i, bool fresh_only);

  // Where the slots the box holds end: a slot from here on reads as free whatever the count says, so a walk
  // over the slots stops here (a damaged count may name far more slots than the box has).
  template <class Ctx>
  klib::Future<uint64_t> stored_end(Ctx& ctx) const;

  // The row of slot i, none when the slot is free or beyond the count.
  template <class Ctx>
  klib::Future<DBResult<std::optional<LooseRow>>> get(Ctx& ctx, uint64_t i);

  // Writes a row and its flag byte into slot i.
  template <class Ctx>
  klib::Future<DBResult<void>> write_slot(Ctx& ctx, uint64_t i, std::span<const uint8_t> value, uint8_t tag) const;

  // Overwrites slot i when it is in use; false (nothing written) when it is not.
  template <class Ctx>
  klib::Future<DBResult<bool>> set(Ctx& ctx, uint64_t i, std::span<const uint8_t> value, uint8_t tag);

  // Marks slot i free when it is in use; a reserved slot was never written, so its flag byte stays.
  // Answers whether it was in use.
  template <class Ctx>
  klib::Future<DBResult<bool>> clear_slot(Ctx& ctx, uint64_t i);
};

}  // namespace kdb
