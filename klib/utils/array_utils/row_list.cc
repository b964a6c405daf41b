#include "klib/utils/array_utils/row_list.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "klib/utils/collections/fatal.h"

namespace klib {

uint64_t RowList::Index::at(uint64_t id) const {
  auto row = find(id);
  if (!row) container_fatal("RowList id without a row");
  return *row;
}

RowList::Index::Slot& RowList::Index::find_or_claim(uint64_t id) {
  if (len_ != 0 && maybe_holds(id)) {
    for (size_t i = home(id);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.row == kEmpty) {
        // The probe ended where an insert without growth would put the id.
        if (!full()) return place(s, id);
        break;
      }
      if (s.id == id) return s;
    }
  }
  return claim(id);
}

RowList::Index::Slot& RowList::Index::claim(uint64_t id) {
  if (full()) rehash(std::max<size_t>(16, slots_.size() * 2));
  size_t i = home(id);
  while (slots_[i].row != kEmpty) i = (i + 1) & mask_;
  return place(slots_[i], id);
}

RowList::Index::Slot& RowList::Index::place(Slot& slot, uint64_t id) {
  slot.id = id;
  const auto [word, bit] = filter_bit(id);
  filter_[word] |= bit;
  ++len_;
  return slot;
}

std::optional<uint64_t> RowList::Index::erase(uint64_t id) {
  if (len_ == 0) return std::nullopt;
  size_t i = home(id);
  for (;; i = (i + 1) & mask_) {
    if (slots_[i].row == kEmpty) return std::nullopt;
    if (slots_[i].id == id) break;
  }
  uint64_t row = slots_[i].row;
  // Backward shift: every later entry of the run that may sit in the freed slot moves into it, so a lookup's
  // probe never meets a hole before its id (no tombstones to sweep).
  for (size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
    if (slots_[j].row == kEmpty) break;
    size_t h = home(slots_[j].id);
    // The entry at j may move to i unless its home lies cyclically in (i, j].
    bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i].row = kEmpty;
  --len_;
  return row;
}

void RowList::Index::clear() {
  // A walk and a clear cost the table's size, not its ids': a table left at the size one large batch needed
  // (a bulk commit's pages) would make every later small batch pay for it. So a table more than four times
  // the size its ids needed starts again at that size.
  size_t fit = 16;
  while (4 * len_ > 3 * fit) fit *= 2;
  if (slots_.size() > 4 * fit) {
    (void)take_slots(fit);
  } else if (len_ > 0) {
    for (Slot& s : slots_) s.row = kEmpty;
    std::fill(filter_.begin(), filter_.end(), 0);
  }
  len_ = 0;
}

void RowList::Index::reserve(size_t n) {
  size_t size = std::max<size_t>(16, slots_.size());
  while (4 * n > 3 * size) size *= 2;
  if (size != slots_.size()) rehash(size);
}

RowList::Index::Slots RowList::Index::take_slots(size_t size) {
  Slots old = std::exchange(slots_, Slots(size, Slot{0, kEmpty}));
  filter_.assign(std::max<size_t>(1, size / 16), 0);
  filter_mask_ = filter_.size() - 1;
  mask_ = size - 1;
  shift_ = 64 - unsigned(std::countr_zero(size));
  return old;
}

void RowList::Index::rehash(size_t size) {
  Slots old = take_slots(size);
  len_ = 0;
  for (const Slot& s : old) {
    if (s.row != kEmpty) insert(s.id, s.row);
  }
}

namespace {

// Rows per block as a power of two: as many rows as fit in 64 KiB, at least one.
unsigned block_shift_for(uint64_t stride) {
  constexpr uint64_t kBlockBytes = 64 << 10;
  const uint64_t rows = std::max<uint64_t>(1, kBlockBytes / std::max<uint64_t>(1, stride));
  return unsigned(std::countr_zero(std::bit_floor(rows)));
}

}  // namespace

RowList::RowList(uint64_t stride, uint64_t view_offset, uint64_t view_len)
    : block_shift_(block_shift_for(stride)),
      stride_(stride),
      view_offset_(view_offset),
      view_len_(view_len),
      index_(unsigned(std::countr_zero(std::bit_floor(std::max<uint64_t>(1, stride))))) {
  if (view_offset > stride || view_len > stride - view_offset) container_fatal("RowList view outside its row");
}

RowList::Row RowList::get_or_add(uint64_t id, bool zero) {
  Index::Slot& slot = index_.find_or_claim(id);
  if (slot.row != Index::kEmpty) return {view(slot.row), true};
  uint64_t row;
  if (!free_rows_.empty()) {
    row = free_rows_.back();
    free_rows_.pop_back();
  } else {
    row = rows_++;
    if ((row >> block_shift_) == blocks_.size()) {
      blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(stride_ << block_shift_));
    }
  }
  // A reused row, or one of a block kept by clear, still holds its previous owner's bytes.
  if (zero) std::memset(row_bytes(row), 0, stride_);
  slot.row = row;
  return {view(row), false};
}

bool RowList::remove(uint64_t id) {
  auto row = index_.erase(id);
  if (!row) return false;
  free_rows_.push_back(*row);
  return true;
}

void RowList::clear() {
  rows_ = 0;
  free_rows_.clear();
  index_.clear();
}

}  // namespace klib
